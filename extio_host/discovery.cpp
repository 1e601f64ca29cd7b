/*
 * Lists a folder's entries, then loads, initialises and unloads each file with a driver-like name
 * in turn, so one driver is released before the next is loaded. A driver that initialises with an
 * accepted sample type earns an "@DISCOVERED" line on standard output. A folder that cannot be
 * opened ends the run with a message.
 */
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "extioDriver.h"

namespace vc::extio_host {

namespace {

// File names of the folder's entries in byte order, so that every run lists the same sequence.
bool folderEntries(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* e = readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

void tryDriver(const std::string& folder, const std::string& name) {
  std::printf("\r\ntrying %s\r\n", name.c_str());
  extIoTable table;
  if (!loadExtIo(folder + "/" + name, table)) return;
  if (table.InitHW) {
    char driverName[1024] = {};
    char model[1024] = {};
    int sampleType = 0;
    if (table.InitHW(driverName, model, &sampleType)) {
      // InitHW is given no buffer sizes, so the last byte is forced to zero to bound the printing
      // below.
      driverName[sizeof driverName - 1] = '\0';
      model[sizeof model - 1] = '\0';
      std::printf("%s %s %d\r\n", driverName, model, sampleType);
      if (sampleType == 3 || sampleType == 5 || sampleType == 6 || sampleType == 7)
        std::printf("@DISCOVERED %s\r\n", name.c_str());
      else
        std::fputs("soundcard input not supported\r\n", stdout);
    } else {
      std::fputs("InitWH failed \r\n", stdout);
    }
  }
  // Flushed before the unload, so the lines survive if the driver's unload code brings the process
  // down.
  std::fflush(stdout);
  unloadExtIo(table);
  std::fputs("freed \r\n", stdout);
}

}  // namespace

void discoverDrivers(const std::string& folder) {
  std::printf("Searching %s\r\n", folder.c_str());
  std::vector<std::string> names;
  if (!folderEntries(folder, names)) {
    std::printf("cannot list %s\r\n", folder.c_str());
    return;
  }
  for (const auto& name : names)
    if (looksLikeDriver(name)) tryDriver(folder, name);
  std::fflush(stdout);
}

}  // namespace vc::extio_host
