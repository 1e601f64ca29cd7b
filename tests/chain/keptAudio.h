// A test's own sound devices, never freed. A channel counts as gone once its last reference is
// dropped, but the pool thread that dropped it may still be running its destructor, which
// closes its streams on these devices after the test has ended.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "chain/AudioProvider.h"
#include "fakeAudioBackend.h"

namespace vc::test {

struct keptAudio {
  fakeAudioBackend backend;
  AudioProvider provider{backend};

  static keptAudio& make() {
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<keptAudio>>;
    std::lock_guard<std::mutex> l(lock);
    return *kept->emplace_back(std::make_unique<keptAudio>());
  }
};

}  // namespace vc::test
