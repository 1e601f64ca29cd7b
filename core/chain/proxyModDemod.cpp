/*
 * Lets front-end callbacks work on each block in place. Received audio is the real part, taken
 * after the callback returns, so changes it makes are heard.
 */
#include "chain/proxyModDemod.h"

#include "chain/clientModDemod.h"
#include "runtime/arrayHandle.h"

namespace vc {

proxyModDemod::proxyModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {}

buff<float> proxyModDemod::demodulate(const buff<complexFloat>& block) {
  if (auto cb = rxChunk.get()) cb(newArrayHandle(block));
  return realParts(block);
}

void proxyModDemod::modulate(const buff<complexFloat>& mic, const buff<complexFloat>& out) {
  if (auto cb = getTxChunk.get()) cb(newArrayHandle(mic), newArrayHandle(out));
}

}  // namespace vc
