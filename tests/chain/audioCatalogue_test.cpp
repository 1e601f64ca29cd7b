/*
 * Checks which audio devices the catalogue offers, under which numbers and in which order, and
 * that sound really passes through them. The first tests describe devices in a fake backend, call
 * enumerate() on a provider of their own and compare the lists. The JACK tests use the one
 * provider shared by the process, look up the device "system" by name and are skipped without a
 * server. The last of them joins an output stream to a microphone input on the server and listens
 * for its own tone.
 */
#include "chain/AudioProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <jack/jack.h>
#include <pa_jack.h>
#include <unistd.h>

#include "chain/audioOutputStream.h"
#include "chain/micInput.h"
#include "fakeAudioBackend.h"
#include "platform/audioClock.h"
#include "jackSound.h"

namespace {

using vc::test::haveJack;
using vc::test::toneShare;
using vc::test::underThreadSanitizer;

using vc::test::fakeAudioBackend;

// Compared as whole vectors, so a test pins the names, the device numbers and the order of the
// list at once.
struct entry {
  std::string name;
  int32_t device;
  bool operator==(const entry&) const = default;
};

std::vector<entry> outputsOf(const vc::AudioProvider& p) {
  std::vector<entry> v;
  for (const auto& o : p.outputs()) v.push_back({o.name, o.device});
  return v;
}

TEST(AudioProvider, withoutDevicesListsOnlyNone) {
  fakeAudioBackend backend;
  vc::AudioProvider p(backend);
  p.enumerate();
  EXPECT_EQ(outputsOf(p), (std::vector<entry>{{"None", -1}}));
  ASSERT_EQ(p.inputs().size(), 1u);
  EXPECT_EQ(p.inputs()[0]->name(), "None");
  EXPECT_EQ(p.inputs()[0]->device(), -1);
  // The two defaults count differently: the input is a position in inputs(), where 0 is "None",
  // while the output is a device number, where -1 is "None".
  EXPECT_EQ(p.defaultInput(), 0);
  EXPECT_EQ(p.defaultOutputDevice(), -1);
}

TEST(AudioProvider, listsUsableDevicesThenTheLowLatencyVariantsAndFallsBackTo44100) {
  fakeAudioBackend backend;
  // After the name come the input and output channel counts, then the rates accepted for input and
  // for output. A list left empty refuses nothing here: "speakers" is offered at 48000 Hz.
  backend.devices = {
      {"speakers", 0, 2},
      {"hdmi", 0, 8, {}, {44100.0}},       // refuses 48000 Hz output
      {"headset", 1, 2},
      {"old mic", 2, 0, {44100.0}, {}},    // input only at 44100 Hz
      {"broken mic", 1, 0, {22050.0}, {}},  // neither rate
  };
  backend.defaultOutput = 2;
  backend.defaultInput = 3;
  vc::AudioProvider p(backend);
  p.enumerate();
  // Device numbers are the backend's own, so leaving out "hdmi" does not renumber "headset". A
  // low-latency variant is the same number plus 1000, and the variants follow all the plain
  // entries.
  EXPECT_EQ(outputsOf(p), (std::vector<entry>{{"None", -1},
                                              {"speakers", 0},
                                              {"headset", 2},
                                              {"speakers-L", 1000},
                                              {"headset-L", 1002}}));
  ASSERT_EQ(p.inputs().size(), 3u);
  EXPECT_EQ(p.inputs()[1]->name(), "headset");
  EXPECT_EQ(p.inputs()[1]->sampleRate(), 48000);
  EXPECT_EQ(p.inputs()[2]->name(), "old mic");
  EXPECT_EQ(p.inputs()[2]->sampleRate(), 44100);
  // Device 3, "old mic", stands at position 2 because the devices without a usable input are left
  // out.
  EXPECT_EQ(p.defaultInput(), 2);
  EXPECT_EQ(p.defaultOutputDevice(), 2);
}

TEST(AudioProvider, unusableDefaultOutputMeansNone) {
  fakeAudioBackend backend;
  backend.devices = {{"speakers", 0, 2}, {"hdmi", 0, 8, {}, {44100.0}}};
  // The default is "hdmi", which refuses 48000 Hz. The usable "speakers" must not be put in its
  // place.
  backend.defaultOutput = 1;
  vc::AudioProvider p(backend);
  p.enumerate();
  EXPECT_EQ(p.defaultOutputDevice(), -1);
}

// ---- Against the JACK server that tools/test.sh starts ----

int32_t outputDevice(const vc::AudioProvider& p, const std::string& name) {
  for (const auto& o : p.outputs())
    if (o.name == name) return o.device;
  // -1 would be mistaken for the device number of "None", so a missing name gives -2.
  return -2;
}
// Gives the position in inputs(), not the device number. -1 means not found and 0 is "None", so
// callers ask for more than 0.
int32_t inputEntry(const vc::AudioProvider& p, const std::string& name) {
  for (std::size_t i = 0; i < p.inputs().size(); ++i)
    if (p.inputs()[i]->name() == name) return static_cast<int32_t>(i);
  return -1;
}

TEST(AudioProviderJack, listsTheServersSystemDeviceBothWaysAndAsLowLatencyVariant) {
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  auto& p = vc::AudioProvider::instance();
  const int32_t system = outputDevice(p, "system");
  ASSERT_GE(system, 0);
  EXPECT_EQ(outputDevice(p, "system-L"), system + 1000);
  const int32_t in = inputEntry(p, "system");
  ASSERT_GT(in, 0);
  EXPECT_EQ(p.inputs()[static_cast<std::size_t>(in)]->sampleRate(), 48000);
  EXPECT_EQ(p.outputs().front().name, "None");
}

// This process's PortAudio client gets a name of its own, so the test finds its ports among
// those of other test processes on the same server. PortAudio keeps the pointer.
const std::string& portAudioClient() {
  static const std::string name = "vc-test-" + std::to_string(::getpid());
  return name;
}
// Initialised at namespace scope so that the name is set before a test body first uses the
// provider; PortAudio takes the name when it opens its client.
const bool clientNamed = [] {
  PaJack_SetClientName(portAudioClient().c_str());
  return true;
}();

// A channel's output plays a tone on the server and a channel's microphone hears it back.
TEST(AudioProviderJack, toneFromAnOutputStreamComesBackThroughAnInputStream) {
  if (!haveJack()) GTEST_SKIP() << "no JACK server (tools/test.sh starts one)";
  auto& p = vc::AudioProvider::instance();
  const int32_t system = outputDevice(p, "system");
  const int32_t in = inputEntry(p, "system");
  ASSERT_GE(system, 0);
  ASSERT_GT(in, 0);

  vc::audioOutputStream out;
  ASSERT_TRUE(out.reopen(system));
  vc::micInput mic;
  // The microphone is chosen by its position in inputs(), whereas the output above takes the
  // device number.
  mic.setDevice(in);

  // This extra client only does the wiring. It comes after both streams are open, because their
  // ports have to exist before they can be connected.
  jack_client_t* c = jack_client_open("vc-loopback", JackNoStartServer, nullptr);
  ASSERT_NE(c, nullptr);
  const std::string& client = portAudioClient();
  ASSERT_EQ(jack_connect(c, (client + ":out_0").c_str(), (client + ":in_0").c_str()), 0);

  const double f = 1000.0;
  // Runs on across the blocks, so the tone has no jump where one block meets the next.
  std::size_t phase = 0;
  bool heard = false;
  float peak = 0.0f;
  vc::buff<float> block(512), recorded(4800);
  const auto start = vc::platform::monotonicNs();
  int64_t written = 0;
  const int64_t limit = underThreadSanitizer ? 3000000000LL : 20000000000LL;
  while (!heard && vc::platform::monotonicNs() - start < limit) {
    // Keep the writer a little ahead of real time, as a channel fed by a radio would be.
    const int64_t due = (vc::platform::monotonicNs() - start) * 48 / 1000000 + 2048;
    // At the start due is 2048, which is four blocks. After 20 ms it is 960 + 2048 = 3008, so
    // writing goes on to 3072.
    while (written < due) {
      for (std::size_t k = 0; k < block.count; ++k)
        block[k] = 0.5f * static_cast<float>(std::sin(2 * M_PI * f * static_cast<double>(phase++) / 48000));
      out.writeOutputAudio(block, true, false);
      written += 512;
    }
    mic.read(recorded);
    heard = toneShare(recorded, f) > 0.8;
    peak = std::max(peak, p.inputs()[static_cast<std::size_t>(in)]->peak());
    usleep(20000);
  }
  jack_client_close(c);
  // Skipped only after the loop, so this build still runs the streams and their threads for up to
  // 3 s.
  if (underThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer build: too slow to hear the tone, its level is not checked";
  EXPECT_TRUE(heard);
  EXPECT_GT(peak, 0.3f);
}

}  // namespace
