/*
 * Turns a recorded WAV file into a list of distinct messages. A shared routine reads the samples,
 * builds a spectrogram, searches it for sync candidates and tries those scoring at least minScore
 * until maxResults messages are written. The two entry points differ only in the protocol
 * parameters they pass. A candidate's level is set while its likelihoods are extracted, so its
 * signal-to-noise ratio can be computed only after that.
 */
#include "modes/ft8/ft8Decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "modes/ft8/candidates.h"
#include "modes/ft8/ft8Constants.h"
#include "modes/ft8/ldpc.h"
#include "modes/ft8/likelihood.h"
#include "modes/ft8/waterfall.h"
#include "modes/ft8/wavReader.h"
#include "runtime/buff.h"

namespace vc::ft8 {

namespace {

using messageBytes = std::array<std::uint8_t, 10>;

// The message of a candidate whose LDPC decoding and CRC succeed.
bool decodeCandidate(const protocolParams& p, const waterfall& wf, syncCandidate& c,
                     messageBytes& message) {
  float L[codewordBits];
  std::uint8_t bits[codewordBits];
  int errors = 0;
  extractLikelihood(p, wf, c, L);
  ldpcDecode(L, bits, errors);
  if (errors > 0) return false;
  // The all-zero word satisfies the parity checks and its CRC of 0 matches its zero CRC field, so
  // neither test would reject it.
  if (std::all_of(bits, bits + codewordBits, [](std::uint8_t b) { return b == 0; })) return false;

  std::uint8_t a[12];
  packBits(bits, a);
  // The CRC follows the 77 message bits: 3 bits in a[9], 8 in a[10], 3 in a[11]. It is read before
  // those bits are cleared, because crc14 runs over the message plus 5 zero bits, 82 in all.
  const unsigned received = ((a[9] & 0x07u) << 11) | (static_cast<unsigned>(a[10]) << 3) | (a[11] >> 5);
  a[9] &= 0xF8;
  a[10] = 0;
  a[11] = 0;
  if (crc14(a, 82) != received) return false;

  // The CRC covers the bits as sent, so the sequence comes off only after the check.
  if (p.xorMessage)
    for (std::size_t i = 0; i < message.size(); ++i) a[i] ^= ft4XorSequence[i];
  std::copy_n(a, message.size(), message.begin());
  return true;
}

int decode(const protocolParams& p, const char* path, ft8Result* results) {
  // From the pool and not initialised: only the n samples read are used.
  buff<std::int16_t> samples(static_cast<std::uint64_t>(p.sampleCapacity));
  int n = p.sampleCapacity;
  int sampleRate = 12000;
  if (readWavFile(samples.data, n, sampleRate, path) != wavOk) return -1;

  const int numBins = binCount(p, sampleRate);
  if (numBins <= 0) return -1;
  const int numBlocks = blockCount(n, numBins);
  if (numBlocks <= 0) return 0;
  waterfall wf(numBlocks, numBins);
  computeSpectrogram(samples.data, wf);

  std::array<syncCandidate, maxCandidates> candidates;
  const int found = findCandidates(p, wf, candidates.data());

  std::array<messageBytes, maxResults> written;
  int count = 0;
  for (int i = 0; i < found && count < maxResults; ++i) {
    syncCandidate& c = candidates[static_cast<std::size_t>(i)];
    if (c.score < minScore) continue;
    messageBytes message;
    if (!decodeCandidate(p, wf, c, message)) continue;
    // When several candidates carry the same message, the first one accepted sets its frequency,
    // time and level.
    if (std::find(written.begin(), written.begin() + count, message) != written.begin() + count)
      continue;
    written[static_cast<std::size_t>(count)] = message;

    ft8Result& r = results[count++];
    // Subdivisions are half steps: timeOffset 10 with timeSub 1 is 10.5 symbols, each lasting 1 /
    // toneSpacing seconds.
    r.frequency = (static_cast<float>(c.freqOffset) + static_cast<float>(c.freqSub) * 0.5f) * p.toneSpacing;
    r.time = (static_cast<float>(c.timeOffset) + static_cast<float>(c.timeSub) * 0.5f) / p.toneSpacing +
             p.timeCorrection;
    r.snr = (static_cast<float>(c.level) - static_cast<float>(wf.noiseLevel)) * 0.5f + p.snrCorrection;
    std::memcpy(r.message, message.data(), message.size());
  }
  return count;
}

}  // namespace

int decodeFt8(const char* path, ft8Result* results) { return decode(ft8Params, path, results); }

int decodeFt4(const char* path, ft8Result* results) { return decode(ft4Params, path, results); }

}  // namespace vc::ft8
