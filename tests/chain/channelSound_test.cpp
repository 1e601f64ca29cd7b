// A started channel plays what it demodulates on the JACK server that tools/test.sh starts; the
// test records the server's capture of it and finds the tone.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <pa_jack.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "chain/micInput.h"
#include "channelRig.h"
#include "platform/audioClock.h"
#include "runtime/clientUpdates.h"
#include "jackSound.h"
#include "vtrxProbe.h"

extern "C" {
void vtrx_setaudioOutput(void*, int32_t);
void vtrx_setmuted(void*, bool);
void vtrx_remove(void*);
}

namespace {

using vc::test::haveJack;
using vc::test::toneShare;
using vc::test::underThreadSanitizer;

using vc::complexFloat;

// This process's PortAudio client gets a name of its own among the other test processes' on the
// server. PortAudio keeps the pointer.
const std::string& portAudioClient() {
  static const std::string name = "vc-channel-" + std::to_string(::getpid());
  return name;
}
const bool clientNamed = [] {
  PaJack_SetClientName(portAudioClient().c_str());
  return true;
}();

TEST(channelSound, aDemodulatedToneReachesTheSoundServer) {
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  vc::test::initLibraryOnce();
  auto& provider = vc::AudioProvider::instance();
  int32_t system = -1;
  for (const auto& o : provider.outputs())
    if (o.name == "system") system = o.device;
  int32_t input = -1;
  for (std::size_t i = 0; i < provider.inputs().size(); ++i)
    if (provider.inputs()[i]->name() == "system") input = static_cast<int32_t>(i);
  ASSERT_GE(system, 0);
  ASSERT_GT(input, 0);

  // A radio and channel on the process's own device catalogue, as a front end has them.
  auto radio = std::make_shared<vc::test::testRadio>(vc::globalSyncTask(), nullptr, 48000, std::vector<int64_t>{7100000});
  std::shared_ptr<vc::vtrx> channel;
  radio->onExecutor([&] { channel = radio->addVtrx(7100000, 0, 0); });
  void* h = vc::newHandle(channel);
  auto mode = std::make_shared<vc::test::plainMode>(vc::globalSyncTask());
  void* m = vc::newHandle(mode);
  vtrx_setModulation(h, m);
  vtrx_setRxFilter(h, 300, 2700);
  vtrx_setaudioOutput(h, system);
  vtrx_start(h);
  std::promise<void> started;
  channel->queueSeqItem("test.started", [&] { started.set_value(); });
  started.get_future().wait();
  ASSERT_TRUE(vc::vtrxProbe(channel).outputStream().isOpen());

  vc::micInput recorder;
  recorder.setDevice(input);
  jack_client_t* c = jack_client_open("vc-channel-loopback", JackNoStartServer, nullptr);
  ASSERT_NE(c, nullptr);
  const std::string& client = portAudioClient();
  ASSERT_EQ(jack_connect(c, (client + ":out_0").c_str(), (client + ":in_0").c_str()), 0);

  // IQ of a tone 1 kHz above the dial, fed a little ahead of real time as a radio would.
  const double f = 1000.0;
  int64_t sample = 0;
  bool heard = false;
  vc::buff<float> recorded(4800);
  const auto start = vc::platform::monotonicNs();
  int64_t written = 0;
  const int64_t limit = underThreadSanitizer ? 3000000000LL : 20000000000LL;
  while (!heard && vc::platform::monotonicNs() - start < limit) {
    const int64_t due = (vc::platform::monotonicNs() - start) * 48 / 1000000 + 4096;
    while (written < due) {
      std::vector<complexFloat> chunk(512);
      for (auto& s : chunk) s = std::polar(0.05f, static_cast<float>(2 * M_PI * f * static_cast<double>(sample++ % 48000) / 48000));
      radio->feed(chunk, chunk.size());
      written += 512;
    }
    recorder.read(recorded);
    heard = toneShare(recorded, f) > 0.8;
    usleep(20000);
  }
  jack_client_close(c);
  vtrx_release(h);
  vc::releaseHandle(m);
  if (underThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer build: too slow to hear the tone, its level is not checked";
  EXPECT_TRUE(heard);
}

// The ports of this process's PortAudio client that are connected to the server's playback.
int connectedOutputs(jack_client_t* c) {
  const char** ports = jack_get_ports(c, (portAudioClient() + ":out_.*").c_str(), nullptr, JackPortIsOutput);
  int n = 0;
  for (int i = 0; ports && ports[i]; ++i)
    if (jack_port_t* p = jack_port_by_name(c, ports[i]); p && jack_port_connected(p) > 0) ++n;
  jack_free(ports);
  return n;
}

// The streams of one process share one JACK client. Channels open, start, stop and close theirs on
// their own executors at once, in every order a front end may use; each must get its ports and
// play, and nothing may end the process.
TEST(channelSound, fourChannelsPlayTogetherThroughThirtyStartsAndReleases) {
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  vc::test::initLibraryOnce();
  auto& provider = vc::AudioProvider::instance();
  int32_t system = -1;
  for (const auto& o : provider.outputs())
    if (o.name == "system") system = o.device;
  ASSERT_GE(system, 0);
  jack_client_t* watcher = jack_client_open("vc-channel-watcher", JackNoStartServer, nullptr);
  ASSERT_NE(watcher, nullptr);
  // Streams of the tests before may still play.
  vc::clientUpdates::process().run();
  const int before = connectedOutputs(watcher);
  constexpr int channelCount = 4;
  for (int cycle = 0; cycle < 30; ++cycle) {
    SCOPED_TRACE(cycle);
    auto radio = std::make_shared<vc::test::testRadio>(vc::globalSyncTask(), nullptr, 48000, std::vector<int64_t>{7100000});
    std::vector<std::shared_ptr<vc::vtrx>> channels;
    radio->onExecutor([&] {
      for (int k = 0; k < channelCount; ++k) channels.push_back(radio->addVtrx(7100000, 0, 0));
    });
    std::vector<void*> handles;
    for (const auto& channel : channels) {
      handles.push_back(vc::newHandle(channel));
      vtrx_setaudioOutput(handles.back(), system);
      vtrx_start(handles.back());
    }
    // Every stream plays: its ports are connected and the server pulls its callback.
    EXPECT_TRUE(vc::test::eventually([&] {
      return connectedOutputs(watcher) == before + 2 * channelCount &&
             std::all_of(channels.begin(), channels.end(), [](const auto& c) { return vc::vtrxProbe(c).outputStream().publishedRead.load() != 0; });
    })) << connectedOutputs(watcher) << " ports connected";
    // Ends in a different order each cycle: muted first, removed, or released as they are.
    for (int k = 0; k < channelCount; ++k) {
      void* h = handles[static_cast<std::size_t>(cycle % 2 == 0 ? k : channelCount - 1 - k)];
      if (cycle % 3 == 1) vtrx_setmuted(h, true);
      if (cycle % 3 == 2) vtrx_remove(h);
    }
    for (void* h : handles) vtrx_release(h);
    // The radio's end takes the channels it still holds with it, once the updates that name them
    // are drained as a front end drains them; every stream is closed then.
    channels.clear();
    radio.reset();
    EXPECT_TRUE(vc::test::eventually([&] {
      vc::clientUpdates::process().run();
      return connectedOutputs(watcher) == before;
    })) << connectedOutputs(watcher) << " ports still connected";
  }
  jack_client_close(watcher);
}

}  // namespace
