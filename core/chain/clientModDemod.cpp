#include "chain/clientModDemod.h"

#include <memory>
#include <utility>

#include "runtime/arrayHandle.h"

namespace vc {

namespace {

// Owns a header until the front end's callback takes it; an update that is dropped, or finds
// the callback unbound, frees it.
struct headerHandOver {
  arrayHandle* header;
  explicit headerHandOver(arrayHandle* h) : header(h) {}
  headerHandOver(const headerHandOver&) = delete;
  headerHandOver& operator=(const headerHandOver&) = delete;
  ~headerHandOver() { deleteBuff(header); }
  arrayHandle* take() noexcept { return std::exchange(header, nullptr); }
};

}  // namespace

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
    auto header = std::make_shared<headerHandOver>(newArrayHandle(copy));
    postUpdate([this, header, sequence] {
      if (auto cb = rxChunk.get()) cb(header->take(), sequence);
    });
  }
  return realParts(block);
}

}  // namespace vc
