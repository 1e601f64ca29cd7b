// A started channel plays what it demodulates on the JACK server that tools/test.sh starts; the
// test records the server's capture of it and finds the tone.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <pa_jack.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "chain/micInput.h"
#include "channelRig.h"
#include "platform/audioClock.h"
#include "jackSound.h"

extern "C" {
void vtrx_setaudioOutput(void*, int32_t);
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

}  // namespace
