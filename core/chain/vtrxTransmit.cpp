// A channel's transmit blocks: 126 complex samples at 48 kHz per tick of its radio, from the
// microphone (or its delayed recording, or a carrier) through the mode and the transmit filter,
// shaped by the key-down and release ramps.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "chain/vtrx.h"

namespace vc {

namespace {

constexpr double pi = 3.1415927;
// The tail count at which the radio is handed back: the tail's last ramp has been sent and the
// transmit filter's delay has passed.
constexpr int32_t releaseCount = -504;

// Each microphone sample x as (0.707x, 0.707x).
buff<complexFloat> microphoneBlock(const buff<float>& mic) {
  buff<complexFloat> block(mic.count);
  for (uint64_t i = 0; i < mic.count; ++i) {
    const auto v = static_cast<float>(static_cast<double>(mic[i]) * 0.707);
    block[i] = complexFloat(v, v);
  }
  return block;
}

void scale(complexFloat& sample, double gain) {
  const auto g = static_cast<float>(gain);
  sample = complexFloat(sample.real() * g, sample.imag() * g);
}

}  // namespace

void vtrx::readMicrophone(const buff<float>& block) {
  if (!DelayAudio.get() || delayBuffer.empty()) {
    microphone.read(block);
    return;
  }
  const uint64_t n = block.count;
  const uint64_t length = delayBuffer.count;
  const auto at = static_cast<uint64_t>(delayPos);
  if (!delayFull) {
    microphone.read(block);
    if (at + n > length)
      std::cout << "buff copyTo error ";
    else
      block.copyTo(0, n, delayBuffer, at);
    delayPos += static_cast<int64_t>(n);
    if (static_cast<uint64_t>(delayPos) + n >= length) {
      delayFull = true;
      delayPos = 0;
    }
    return;
  }
  if (at + n > length)
    std::cout << "buff copyTo error ";
  else
    delayBuffer.copyTo(at, n, block, 0);
  delayPos += static_cast<int64_t>(n);
  if (static_cast<uint64_t>(delayPos) + n >= length) delayPos = 0;
}

void vtrx::transmitTick() {
  buff<complexFloat> block(txBlockLength, complexFloat(0.0f, 0.0f));
  if (mode) {
    if (!mode->txBlockMode || tune.get()) {
      buff<float> mic(txBlockLength, 0.0f);
      readMicrophone(mic);
      if (tune.get())
        block.fill(complexFloat(0.99f, 0.0f));
      else
        mode->modulate(microphoneBlock(mic), block);
    } else {
      const uint64_t filterBlock = txFilter.outputBlock.count;
      uint64_t pos = 0;
      while (pos < static_cast<uint64_t>(txBlockLength)) {
        uint64_t take = std::min<uint64_t>(txBlockLength - pos, filterBlock - static_cast<uint64_t>(txOutPos));
        if (take == 0) {
          buff<float> mic(filterBlock, 0.0f);
          readMicrophone(mic);
          mode->modulate(microphoneBlock(mic), txFilter.inputBlock);
          if (mode->txFiltered) txFilter.process();
          txOutPos = 0;
          take = std::min<uint64_t>(txBlockLength - pos, filterBlock);
        }
        const buff<complexFloat>& source = mode->txFiltered ? txFilter.outputBlock : txFilter.inputBlock;
        source.copyTo(static_cast<uint64_t>(txOutPos), take, block, pos);
        txOutPos += static_cast<int64_t>(take);
        pos += take;
      }
    }
  }

  for (int32_t i = 0; i < txBlockLength; ++i) {
    complexFloat& sample = block[static_cast<std::size_t>(i)];
    if (rampingUp) {
      const int32_t c = rampCount;
      if (c < 0) {
        rampingUp = false;
        break;
      }
      if (c > onRampLength)
        sample = complexFloat(0.0f, 0.0f);
      else
        scale(sample, 0.5 + 0.5 * std::cos(c * pi / onRampLength));
      --rampCount;
    } else if (tailActive) {
      const int32_t c = tailCount;
      if (c <= 0)
        sample = complexFloat(0.0f, 0.0f);
      else if (c <= offRampLength)
        scale(sample, 0.5 + 0.5 * std::cos((offRampLength - c) * pi / offRampLength));
      if (tailCount > releaseCount - txBlockLength) --tailCount;
    } else {
      break;
    }
  }

  queueTransmit(block);
  if (tailActive && tailCount <= releaseCount) {
    queueRadioPtt();
    transmitting = false;
  }
}

}  // namespace vc
