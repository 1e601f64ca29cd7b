#include "chain/clientModDemod.h"

#include <memory>
#include <utility>

#include "runtime/clientUpdates.h"

namespace vc {

buff<float> realParts(const buff<complexFloat>& block) {
  buff<float> audio(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) audio[i] = block[i].real();
  return audio;
}

clientModDemod::clientModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {}

buff<float> clientModDemod::demodulate(const buff<complexFloat>& block) {
  const auto sequence = static_cast<int32_t>(blockCount_++);
  // Nothing is copied for a callback that is not bound; the block is counted all the same.
  if (rxChunk.get()) {
    buff<complexFloat> copy(block.count);
    block.copy(copy);
    clientUpdates::process().postArray(clientUpdates::queue::client, rxChunk, *this, std::move(copy), sequence);
  }
  return realParts(block);
}

}  // namespace vc
