// Runs against the second JACK server of tools/test.sh, at 44100 Hz: the input falls back to
// 44100 Hz and the output, which must be 48000 Hz, is not offered.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chain/AudioProvider.h"

namespace {

TEST(AudioProvider44100, inputFallsBackTo44100AndTheOutputIsNotListed) {
  const char* server = std::getenv("VESTA_JACK_SERVER_44K");
  if (!server) GTEST_SKIP() << "no 44100 Hz JACK server (tools/test.sh starts one)";
  // The catalogue is built once per process, so the server is chosen before its first use.
  setenv("JACK_DEFAULT_SERVER", server, 1);
  auto& p = vc::AudioProvider::instance();
  bool listed = false;
  for (const auto& in : p.inputs())
    if (in->name() == "system") {
      listed = true;
      EXPECT_EQ(in->sampleRate(), 44100);
    }
  EXPECT_TRUE(listed);
  for (const auto& o : p.outputs()) EXPECT_NE(o.name, "system");
  EXPECT_EQ(p.defaultOutputDevice(), -1);
}

}  // namespace
