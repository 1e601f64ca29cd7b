// VestaExtIOsource: without arguments it lists the usable ExtIO drivers of its folder; with
// "Run" and a driver key it hosts that driver for the library's ExtIO bridge radio.
#include <cstdio>
#include <cstring>
#include <string>

#include "extioDriver.h"

int main(int argc, char** argv) {
  using namespace vc::extio_host;
  std::string documents;
  int failure = 0;
  if (!documentsFolder(documents, failure)) {
    std::printf("Error gettin mydocuments: %d\n", failure);
    return 0;
  }
  // Drivers that need companion libraries find them through their own run path ($ORIGIN); the
  // host adds no search directory of its own.
  const std::string extIoFolder = documents + "/VestaRig/" + "ExtIO_64bit";
  if (argc == 1) {
    discoverDrivers(extIoFolder);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "Run") == 0) return runDriver(extIoFolder, argv[2]);
  return 0;
}
