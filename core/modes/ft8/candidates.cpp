/*
 * Scores each time and frequency offset by how far the expected sync tones stand out from their
 * neighbours, and keeps the best in a bounded min-heap. One pass over the waterfall rows scores
 * all frequency offsets of a time offset together. The weakest kept candidate sits at the root,
 * where a stronger newcomer can replace it cheaply.
 */
#include "modes/ft8/candidates.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vc::ft8 {

namespace {

// Sums of the contrast of the pattern's tones against their neighbours in frequency and in
// time, for every frequency offset of one time offset at once (sums[f] for offset f), and the
// number of symbols summed, the same for every frequency offset.
int syncSums(const protocolParams& p, const waterfall& wf, int timeOffset, int timeSub,
             int freqSub, int freqEnd, std::vector<int>& sums) {
  const int stride = wf.blockStride();
  std::fill(sums.begin(), sums.end(), 0);
  int* sum = sums.data();
  int count = 0;
  for (int s = 0; s < p.syncBlocks; ++s)
    for (int k = 0; k < p.syncLength; ++k) {
      const int block = timeOffset + p.syncStart[static_cast<std::size_t>(s)] + k;
      // Block 0 has no earlier symbol and the last block no later one to compare with.
      if (block <= 0) continue;
      // Blocks only grow with k, so the rest of this pattern is out of range too; the break leaves
      // just the inner loop.
      if (block >= wf.numBlocks - 1) break;
      const int t = p.costas[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
      // Advancing the row by the tone number makes q[f] the level of that tone for a signal whose
      // lowest tone is in bin f.
      const std::uint8_t* q = wf.row(block, timeSub, freqSub) + t;
      if (t > 0)
        for (int f = 1; f < freqEnd; ++f) sum[f] += q[f] - q[f - 1];
      for (int f = 1; f < freqEnd; ++f) sum[f] += q[f] - q[f + 1];
      // The neighbours in time are compared only inside the pattern, so its first symbol looks
      // forward only and its last looks back only.
      if (k > 0)
        for (int f = 1; f < freqEnd; ++f) sum[f] += q[f] - q[f - stride];
      if (k < p.syncLength - 1)
        for (int f = 1; f < freqEnd; ++f) sum[f] += q[f] - q[f + stride];
      ++count;
    }
  return count;
}

void siftUp(syncCandidate* heap, int i) {
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (heap[i].score >= heap[parent].score) break;
    std::swap(heap[i], heap[parent]);
    i = parent;
  }
}

void siftDown(syncCandidate* heap, int size) {
  int i = 0;
  for (;;) {
    int smallest = i;
    const int left = 2 * i + 1;
    const int right = left + 1;
    if (left < size && heap[left].score < heap[smallest].score) smallest = left;
    if (right < size && heap[right].score < heap[smallest].score) smallest = right;
    if (smallest == i) return;
    std::swap(heap[i], heap[smallest]);
    i = smallest;
  }
}

}  // namespace

int findCandidates(const protocolParams& p, const waterfall& wf, syncCandidate* heap) {
  int size = 0;
  const int timeEnd = wf.numBlocks - p.timeEndMargin;
  // Leaves room for the highest tone and the bin above it, which the contrast reads as q[f + 1].
  // Offset 0 is left out because tone 0 would read q[-1].
  const int freqEnd = wf.numBins - p.tones;
  std::vector<int> sums(static_cast<std::size_t>(std::max(freqEnd, 0)));
  for (int timeSub = 0; timeSub < waterfall::timeOsr; ++timeSub)
    for (int freqSub = 0; freqSub < waterfall::freqOsr; ++freqSub)
      for (int timeOffset = p.timeMin; timeOffset < timeEnd; ++timeOffset) {
        const int count = syncSums(p, wf, timeOffset, timeSub, freqSub, freqEnd, sums);
        // No sync symbol fell on a usable block; this also guards the division below.
        if (count == 0) continue;
        for (int freqOffset = 1; freqOffset < freqEnd; ++freqOffset) {
          // The mean per symbol makes partly visible patterns comparable with whole ones. The
          // division truncates: 629 over 21 symbols gives 29 and is dropped, 630 gives 30 and
          // stays.
          const int score = sums[static_cast<std::size_t>(freqOffset)] / count;
          if (score < minScore) continue;
          if (size == maxCandidates) {
            // With a full heap a tie keeps the earlier candidate.
            if (score <= heap[0].score) continue;
            // The last entry replaces the weakest and sinks to its place, which frees the slot at
            // the end for the newcomer.
            heap[0] = heap[--size];
            siftDown(heap, size);
          }
          heap[size] = {static_cast<std::int16_t>(score), static_cast<std::int16_t>(timeOffset),
                        static_cast<std::int16_t>(freqOffset), static_cast<std::uint8_t>(timeSub),
                        static_cast<std::uint8_t>(freqSub), 0};
          // siftUp gets the index just written, and size then counts it.
          siftUp(heap, size++);
        }
      }
  return size;
}

}  // namespace vc::ft8
