// A loaded ExtIO driver: its module and the entry points the host looks up by name.
#pragma once

#include <cstdint>
#include <string>

namespace vc::extio_host {

using sampleCallback = int (*)(int count, int status, float iqOffset, void* samples);

// Each entry is null when the driver does not export it. The signatures are the ExtIO
// interface's (its 32-bit long is int here).
struct extIoTable {
  void* module = nullptr;
  bool (*InitHW)(char* name, char* model, int* sampleType) = nullptr;
  bool (*OpenHW)() = nullptr;
  int (*StartHW)(int lo) = nullptr;
  void (*StopHW)() = nullptr;
  void (*CloseHW)() = nullptr;
  int (*SetHWLO)(int lo) = nullptr;
  void (*SetCallback)(sampleCallback) = nullptr;
  int (*GetHWSR)() = nullptr;
  int (*GetTune)() = nullptr;
  void (*ShowGUI)() = nullptr;
  void (*HideGUI)() = nullptr;
  int64_t (*SetHWLO64)(int64_t lo) = nullptr;
  int (*StartHW64)(int64_t lo) = nullptr;
  int (*GetAttenuators)(int index, float* attenuation) = nullptr;
  int (*GetActualAttIdx)() = nullptr;
  int (*SetAttenuator)(int index) = nullptr;
  int (*ExtIoGetSetting)(int index, char* description, char* value) = nullptr;
  void (*ExtIoSetSetting)(int index, const char* value) = nullptr;
  void (*SwitchGUI)() = nullptr;
};

// Loads the driver at path and looks up every entry point; on failure writes "failed to load dll"
// and the path to standard output and returns false.
bool loadExtIo(const std::string& path, extIoTable& table);
void unloadExtIo(extIoTable& table);

// The user's Documents folder: $XDG_DOCUMENTS_DIR, else the XDG user-dirs file, else
// $HOME/Documents. False with an errno-style code when there is no home to start from.
bool documentsFolder(std::string& folder, int& failureCode);

// A driver file name: at least 6 characters, "ExtIO_" or "extio_" in front, ".dll" anywhere.
bool looksLikeDriver(const std::string& fileName);

// The two modes.
void discoverDrivers(const std::string& extIoFolder);
int runDriver(const std::string& extIoFolder, const std::string& key);

}  // namespace vc::extio_host
