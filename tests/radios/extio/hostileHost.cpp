// A host program that misbehaves towards the library on purpose, started by the bridge radio in
// place of VestaExtIOsource with the same two arguments. It opens the bridge's objects, reports
// ready, waits until the library has taken that report, writes its process id to the file named
// by EXTIO_HOSTILE_PID and then, by EXTIO_HOSTILE:
//   lockAndDie   takes the lock of the queue the library receives on and ends at once
//   lockAndHang  takes that lock and never ends
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sharedMemory.h"
#include "platform/sharedMessageQueue.h"
#include "radios/extio/extioBridge.h"

int main(int argc, char** argv) {
  namespace bridge = vc::extio;
  using namespace std::chrono_literals;
  if (argc != 3 || std::strcmp(argv[1], "Run") != 0) return 2;
  const std::string key = argv[2];
  const char* mode = std::getenv("EXTIO_HOSTILE");
  const char* pidFile = std::getenv("EXTIO_HOSTILE_PID");
  if (!mode || !pidFile) return 2;

  auto block = bridge::sharedBlockMapping::open(key);
  auto toLibrary = bridge::bridgeQueue::open(bridge::queueToLibraryName(key));
  auto raw = vc::platform::sharedMemory::open(bridge::queueToLibraryName(key));
  auto& header = *static_cast<vc::platform::sharedQueueHeader*>(raw->address());
  toLibrary->send(bridge::commandMessage(bridge::cmdMarker));
  while (std::atomic_ref<uint32_t>(header.count).load() != 0) std::this_thread::sleep_for(1ms);

  std::atomic_ref<int32_t>(header.lockOwner).store(static_cast<int32_t>(::syscall(SYS_gettid)));
  {
    std::ofstream out(std::string(pidFile) + ".part");
    out << ::getpid();
  }
  std::rename((std::string(pidFile) + ".part").c_str(), pidFile);
  if (std::strcmp(mode, "lockAndDie") == 0) std::_Exit(0);
  for (;;) std::this_thread::sleep_for(1h);
}
