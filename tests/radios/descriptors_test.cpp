// No descriptor the library opens reaches a program the front end starts. With every kind of
// radio running against a peer of its own, a channel for every mode (the MultiPSK link serving a
// client, the JT recorder recording) and the log open, the process's descriptors are listed with
// their flags, and a program started as a front end starts one (fork and exec, nothing closed)
// lists what it holds. The test's own peers open theirs close-on-exec, so whatever such a program
// holds beyond what this process was handed at its start is the library's.
//
// And the fault as it was met: a program started while a MultiPSK mode served a client kept the
// mode's port after the mode had gone, so the next mode had to move to another port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "discoveryHarness.h"
#include "eventually.h"
#include "frontend.h"
#include "modes/multiPskPeer.h"
#include "radios/hpsdr/hpsdrSimulator.h"
#include "radios/hpsdr/p2Simulator.h"
#include "radios/wsproxy/wsTestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vc::test::eventually;
using vc::test::Library;
using vc::test::Recorder;

// ---- Descriptors ----

struct descriptor {
  int fd;
  std::string target;
  bool closeOnExec;
};

std::string targetOf(const std::string& link) {
  std::error_code ec;
  const auto target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

std::vector<descriptor> openDescriptors() {
  std::vector<int> numbers;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) numbers.push_back(std::stoi(entry.path().filename()));
  std::vector<descriptor> open;
  for (int fd : numbers) {
    const std::string target = targetOf("/proc/self/fd/" + std::to_string(fd));
    // The listing's own descriptor, closed by now.
    if (target.empty()) continue;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    unsigned long flags = 0;
    for (std::string line; std::getline(info, line);)
      if (line.rfind("flags:", 0) == 0) flags = std::stoul(line.substr(6), nullptr, 8);
    open.push_back({fd, target, (flags & O_CLOEXEC) != 0});
  }
  return open;
}

// What the process held before the library was loaded: the runner's descriptors, which a child
// inherits whatever the library does.
const std::set<int> handedDown = [] {
  std::set<int> fds;
  for (const descriptor& d : openDescriptors()) fds.insert(d.fd);
  return fds;
}();

// A program started with every descriptor not marked close-on-exec, as fork and exec start one;
// its standard output goes to a pipe of our own. Nothing on failure.
pid_t startInheriting(std::vector<std::string> args, int output = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The descriptors a started program holds that this process was not handed at its start, with
// what each is; the program's own listing of its folder is left out.
std::vector<std::string> inheritedByAProgram() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {"pipe failed"};
  const pid_t pid = startInheriting({"/bin/ls", "-l", "/proc/self/fd/"}, out[1]);
  ::close(out[1]);
  std::string listing;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) listing.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (pid < 0) return {"ls did not start"};
  ::waitpid(pid, nullptr, 0);
  std::vector<std::string> extra;
  const std::regex entry(R"((\d+) -> (.*)$)");
  const std::regex ownListing("/proc/" + std::to_string(pid) + "/fd");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, entry)) continue;
    const int fd = std::stoi(m[1]);
    if (fd <= 2 || handedDown.count(fd) || std::regex_match(m[2].str(), ownListing)) continue;
    extra.push_back(m[1].str() + " -> " + m[2].str());
  }
  return extra;
}

std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += "\n  " + i;
  return s;
}

// ---- The library, as a front end drives it ----

Recorder<void*> channels;
Recorder<bool> connections;
Recorder<int32_t> ports;
Recorder<int32_t> deletions;

struct processLibrary {
  processLibrary() {
    // The channels need no sound: kept off the suite's JACK server.
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // SoapySDR finds the test module, which writes no call log.
    fs::create_directory(folder / "root");
    fs::create_directory(folder / "modules");
    fs::copy_file(VESTA_SOAPY_TEST_MODULE, folder / "modules/libvestaRadio.so");
    {
      std::ofstream devices(folder / "devices.txt");
      devices << "libvestaRadio.so\tvestaradio\tlabel=fd\tserial=1\trates=250000\tranges=\tantennas=A\tgainRange=0:40\t"
                 "format=CS16\tfullScale=2048\tmtu=1024\ttone=12500:0.5\n";
    }
    ::setenv("SOAPY_SDR_ROOT", (folder / "root").c_str(), 1);
    ::setenv("SOAPY_SDR_PLUGIN_PATH", (folder / "modules").c_str(), 1);
    ::setenv("VESTA_SOAPY_TEST_DEVICES", (folder / "devices.txt").c_str(), 1);
    ::unsetenv("VESTA_SOAPY_TEST_LOADS");
    // The SDRplay API is the stand-in, with one device and no call log.
    ::unsetenv("VESTA_FAKE_SDRPLAY_FAIL");
    ::unsetenv("VESTA_FAKE_SDRPLAY_LOG");
    ::setenv("VESTA_FAKE_SDRPLAY_DEVICES", "SN1:255", 1);
    ::setenv("VESTACORE_SDRPLAY_API", VESTA_FAKE_SDRPLAY, 1);
    log = vc::test::tempLogPath("descriptors");
    lib.init(log, 1);
    root = fn<void*()>("Wireless_create")();
    fn<void(void*, const char*)>("Wireless_Init")(root, (folder / "data").c_str());
    vc::test::settle(lib, root);
  }
  template <class F>
  F* fn(const char* name) const {
    return lib.sym<F>(name);
  }
  vc::test::tempFolder folder;
  std::string log;
  Library lib;
  void* root = nullptr;
};

processLibrary& process() {
  static auto* p = new processLibrary;  // lives until the process ends, as the library does
  return *p;
}

template <class F>
F* fn(const char* name) {
  return process().fn<F>(name);
}

void barrier(void* h) { ASSERT_TRUE(process().lib.echoBarrier(h)); }

// A radio made through its exports, its channels noted as they come.
void* makeRadio(const char* cls) {
  void* r = fn<void*()>((std::string(cls) + "_create").c_str())();
  fn<void(void*, void (*)(void*, int64_t, int32_t, int32_t))>("Radio_bindvtrxAdded")(
      r, [](void* h, int64_t, int32_t, int32_t) { channels.add(h); });
  return r;
}

void setText(void* h, const std::string& exportName, const std::string& value) {
  fn<void(void*, const char*)>(exportName.c_str())(h, value.c_str());
}

// A channel on the radio at frequency, once it exists.
void* addChannel(void* radio, int64_t frequency) {
  const std::size_t before = channels.size();
  fn<void(void*, int64_t, int32_t, int32_t)>("Radio_addVtrx")(radio, frequency, 0, 0);
  EXPECT_TRUE(process().lib.pumpUntil([&] { return channels.size() > before; }));
  return channels.items().back();
}

// A new mode on the channel; a MultiPSK mode's port is set before it starts listening there.
void* attach(void* channel, const char* modeClass) {
  void* mode = fn<void*()>((std::string(modeClass) + "_create").c_str())();
  if (std::string(modeClass) == "MultiPskModDemod") {
    fn<void(void*, int32_t)>("MultiPskModDemod_setport")(mode, vc::test::freePortRun(1));
    barrier(mode);
  }
  fn<void(void*, void*)>("vtrx_setModulation")(channel, mode);
  return mode;
}

// The port a MultiPSK mode listens on, once it has one.
int32_t portOf(void* mode) {
  ports.clear();
  EXPECT_TRUE(process().lib.pumpUntil([&] {
    fn<void(void*, void (*)(int32_t))>("MultiPskModDemod_bindport")(mode, [](int32_t p) { ports.add(p); });
    return ports.size() > 0;
  }));
  return ports.size() ? ports.items().back() : -1;
}

void awaitConnected(void* mode, bool value) {
  EXPECT_TRUE(process().lib.pumpUntil([&] {
    fn<void(void*, void (*)(bool))>("MultiPskModDemod_bindconnected")(mode, [](bool c) { connections.add(c); });
    const auto seen = connections.items();
    return !seen.empty() && seen.back() == value;
  }));
}

// Releases each handle with its export and waits until they have gone.
void releaseAll(const std::vector<std::pair<void*, std::string>>& handles) {
  const std::size_t before = deletions.size();
  for (const auto& [h, cls] : handles) {
    fn<void(void*, void (*)(int32_t))>("asyncObject_bindDeleted")(h, [](int32_t v) { deletions.add(v); });
    fn<void(void*)>((cls + "_release").c_str())(h);
  }
  EXPECT_TRUE(process().lib.pumpUntil([&] { return deletions.size() >= before + handles.size(); }));
}

const char* const modeClasses[] = {"ssbModDemod",  "amModDemod",    "fmModDemod",           "sigGenModDemod",
                                   "proxyModDemod", "RawIQModDemod", "clientModDemod",       "cwModDemod",
                                   "RTTYModDemod", "fskModDemod",   "hellschreiberModDemod", "chirpyModDemod",
                                   "PskModDemod",  "JTModDemod",    "MultiPskModDemod"};

TEST(descriptors, noneOfTheLibrarysReachesAProgramTheFrontEndStarts) {
  process();
  channels.clear();
  std::vector<void*> radios;

  // Protocol 1, with a channel for every mode.
  vc::test::hpsdrSimulator p1(70);
  void* hpsdr = makeRadio("HpsdrRadio");
  setText(hpsdr, "HpsdrRadio_setipAddress", p1.ip());
  fn<void(void*)>("Radio_start")(hpsdr);
  barrier(hpsdr);
  radios.push_back(hpsdr);
  vc::test::tempFolder slots;
  void* multiPsk = nullptr;
  std::vector<std::pair<void*, std::string>> modes;
  for (const char* cls : modeClasses) {
    void* channel = addChannel(hpsdr, 7'000'000);
    void* mode = attach(channel, cls);
    modes.push_back({mode, cls});
    if (std::string(cls) == "JTModDemod") {
      setText(mode, "JTModDemod_setsaveDirectory", slots.path() + "/");
      fn<void(void*)>("vtrx_start")(channel);
    }
    if (std::string(cls) == "MultiPskModDemod") {
      multiPsk = mode;
      fn<void(void*)>("vtrx_start")(channel);
    }
  }
  vc::test::multiPskPeer client(portOf(multiPsk));
  ASSERT_TRUE(client.connected());
  awaitConnected(multiPsk, true);

  // Protocol 2.
  vc::test::p2Simulator p2(160);
  void* hpsdrNp = makeRadio("HpsdrNpRadio");
  setText(hpsdrNp, "HpsdrNpRadio_setipAddress", p2.ip());
  fn<void(void*)>("Radio_start")(hpsdrNp);
  barrier(hpsdrNp);
  radios.push_back(hpsdrNp);

  // SoapySDR, streaming from the test module.
  void* soapy = makeRadio("SoapyRadio");
  setText(soapy, "SoapyRadio_setdriver", "vestaradio");
  setText(soapy, "SoapyRadio_setlabel", "fd");
  barrier(soapy);
  addChannel(soapy, 7'100'000);
  fn<void(void*)>("Radio_start")(soapy);
  barrier(soapy);
  radios.push_back(soapy);

  // SDRplay, through the stand-in API.
  void* sdrplay = makeRadio("SDRPlayRadio");
  setText(sdrplay, "SDRPlayRadio_setSerialNo", "SN1");
  setText(sdrplay, "SDRPlayRadio_setModel", "RSP1A");
  fn<void(void*)>("Radio_start")(sdrplay);
  barrier(sdrplay);
  radios.push_back(sdrplay);

  // The WebSocket proxy, connected and answered.
  vc::test::wsTestServer server;
  void* ws = makeRadio("WsProxyRadio");
  setText(ws, "WsProxyRadio_setURI", server.uri());
  fn<void(void*)>("Radio_start")(ws);
  server.accept();
  EXPECT_EQ(server.readText(), "{\"cmd\":\"addReceiver\",\"ID\":0}");
  radios.push_back(ws);

  // The ExtIO bridge with its shared block and queues made. The program it starts for the
  // driver ends at once, so the radio goes on waiting for it with the objects in place.
  const std::string key = "ExtIO_fd_" + std::to_string(::getpid()) + ".dll";
  void* extio = makeRadio("RTLTCPRadio");
  setText(extio, "RTLTCPRadio_setDriverExe", "/bin/true");
  setText(extio, "RTLTCPRadio_setDriverKey", key);
  fn<void(void*)>("Radio_start")(extio);
  EXPECT_TRUE(eventually([&] {
    return fs::exists("/dev/shm/" + key) && fs::exists("/dev/shm/" + key + "mq") && fs::exists("/dev/shm/" + key + "mqdr");
  }));
  radios.push_back(extio);

  // What the process holds now: everything opened since it started is close-on-exec.
  std::vector<std::string> open, inheritable;
  for (const descriptor& d : openDescriptors()) {
    open.push_back(std::to_string(d.fd) + " -> " + d.target + (d.closeOnExec ? "" : "  (inheritable)"));
    if (!d.closeOnExec && !handedDown.count(d.fd)) inheritable.push_back(std::to_string(d.fd) + " -> " + d.target);
  }
  EXPECT_TRUE(inheritable.empty()) << "inheritable:" << listed(inheritable) << "\nof all:" << listed(open);
  // And the effect: a program started now holds none of them.
  const auto inherited = inheritedByAProgram();
  EXPECT_TRUE(inherited.empty()) << "a started program holds:" << listed(inherited);

  // The MultiPSK link still serves its client.
  ASSERT_TRUE(client.sendFrame("Pversion"));
  EXPECT_TRUE(client.read(13));

  for (void* r : radios) fn<void(void*)>("Radio_stop")(r);
  for (void* r : radios) barrier(r);
  // Channels leave their radios first: the protocol-1 and protocol-2 radios stay.
  std::vector<std::pair<void*, std::string>> handles;
  for (void* c : channels.items()) {
    fn<void(void*)>("vtrx_remove")(c);
    handles.push_back({c, "vtrx"});
  }
  for (auto& m : modes) handles.push_back(m);
  // Started protocol-1 and protocol-2 radios stay until the process ends, with their receive
  // threads; the others go.
  handles.push_back({soapy, "SoapyRadio"});
  handles.push_back({sdrplay, "SDRPlayRadio"});
  handles.push_back({ws, "WsProxyRadio"});
  handles.push_back({extio, "RTLTCPRadio"});
  releaseAll(handles);
  EXPECT_TRUE(eventually([&] { return !fs::exists("/dev/shm/" + key); }));
}

// A program started while the link served a client: once the mode has gone, the next one gets
// the same port and answers on it.
TEST(descriptors, theNextMultiPskModeGetsThePortOfOneThatHasGone) {
  process();
  channels.clear();
  void* radio = makeRadio("HpsdrRadio");
  void* channel = addChannel(radio, 7'000'000);
  void* other = attach(channel, "ssbModDemod");
  void* first = attach(channel, "MultiPskModDemod");
  const int32_t port = portOf(first);
  vc::test::multiPskPeer client(port);
  ASSERT_TRUE(client.connected());
  awaitConnected(first, true);

  const pid_t helper = startInheriting({"/bin/sleep", "120"});
  ASSERT_GT(helper, 0);

  fn<void(void*, void*)>("vtrx_setModulation")(channel, other);
  releaseAll({{first, "MultiPskModDemod"}});
  EXPECT_TRUE(client.closedByServer());

  void* next = fn<void*()>("MultiPskModDemod_create")();
  fn<void(void*, int32_t)>("MultiPskModDemod_setport")(next, port);
  barrier(next);
  fn<void(void*, void*)>("vtrx_setModulation")(channel, next);
  EXPECT_EQ(portOf(next), port);
  vc::test::multiPskPeer nextClient(port);
  ASSERT_TRUE(nextClient.sendFrame("Pversion"));
  EXPECT_TRUE(nextClient.read(13));

  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  fn<void(void*, void*)>("vtrx_setModulation")(channel, other);
  releaseAll({{next, "MultiPskModDemod"}, {other, "ssbModDemod"}, {channel, "vtrx"}, {radio, "HpsdrRadio"}});
}

}  // namespace
