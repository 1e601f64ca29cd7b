/*
 * Yields one zero float per complex input sample on receive; on transmit it touches neither
 * buffer, so out keeps its contents.
 */
#include "modes/rtty/fskModDemod.h"

namespace vc {

fskModDemod::fskModDemod(std::shared_ptr<syncTask> executor) : modDemod(std::move(executor)) {}

buff<float> fskModDemod::demodulate(const buff<complexFloat>& block) { return buff<float>(block.count, 0.0f); }

void fskModDemod::modulate(const buff<complexFloat>&, const buff<complexFloat>&) {}

}  // namespace vc
