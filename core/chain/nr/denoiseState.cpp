/*
 * Puts a new suppressor state on the heap and hands its ownership to the caller.
 */
#include "chain/nr/denoiseState.h"

namespace vc::nr {

std::unique_ptr<denoiseState> createDenoiseState() { return std::make_unique<denoiseState>(); }

}  // namespace vc::nr
