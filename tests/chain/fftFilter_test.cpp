// The fast-convolution filter against numpy's linear convolution of the same stream.
#include "chain/fftFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "pythonOracle.h"
#include "testSignals.h"

namespace {

using vc::test::randomSignal;

using vc::buff;
using vc::complexFloat;
using vc::fftFilter;

// Feeds random streams through the filter in blocks of 512 and compares the output with numpy's
// convolution, with a delayed copy of the input, or with a second filter that was treated
// differently. filterStream drives the filter by writing its input block, calling process and
// collecting its output block. The filter carries input history from one block to the next, so
// blocks must go in stream order, and a second filterStream call on the same filter continues
// where the first ended.
buff<complexFloat> toBuff(const std::vector<complexFloat>& v) {
  buff<complexFloat> b(v.size());
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}

// Runs the stream through the filter block by block; onBlock(k) runs before block k.
template <class F>
std::vector<complexFloat> filterStream(fftFilter& f, const std::vector<complexFloat>& x,
                                       F onBlock) {
  std::vector<complexFloat> y;
  // The stream length must be a multiple of 512, because the last round also copies a full block.
  for (std::size_t k = 0; k * 512 < x.size(); ++k) {
    // Runs before the block is processed, so taps set here at k = 6 already shape output samples
    // 3072 onwards.
    onBlock(k);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(k * 512), 512, f.inputBlock.begin());
    f.process();
    y.insert(y.end(), f.outputBlock.begin(), f.outputBlock.end());
  }
  return y;
}

std::vector<complexFloat> filterStream(fftFilter& f, const std::vector<complexFloat>& x) {
  return filterStream(f, x, [](std::size_t) {});
}

// numpy's convolution of x with taps, cut to x's length.
std::vector<std::complex<double>> numpyConvolve(const std::vector<complexFloat>& x,
                                                const std::vector<complexFloat>& taps) {
  vc::test::pythonOracle py;
  py.input(x);
  py.input(taps);
  // Inputs are loaded by the order they were added: 0 is the stream, 1 the taps. The full
  // convolution has taps.size() - 1 more samples than x, and the filter never outputs that tail
  // because it gives one sample per input sample.
  return py.runComplex("x = loadc(0); h = loadc(1); save(np.convolve(x, h)[:len(x)])");
}

// Compares the half-open range from..to, which must lie within both vectors. A split range lets a
// test judge the output before and after a tap change separately.
double worstError(const std::vector<complexFloat>& got,
                  const std::vector<std::complex<double>>& want, std::size_t from, std::size_t to) {
  double err = 0;
  for (std::size_t i = from; i < to; ++i)
    err = std::max(err, std::abs(std::complex<double>(got[i]) - want[i]));
  return err;
}

TEST(fftFilter, isTheLinearConvolutionOfTheStreamForEveryTapCount) {
  // One partition, a partial second one, and the chain's 1536-tap filters.
  for (std::size_t n : {1u, 100u, 512u, 513u, 1536u, 2000u}) {
    SCOPED_TRACE(n);
    // Seeding with n makes each tap count reproducible on its own, whatever the order of the loop.
    const auto taps = randomSignal(n, static_cast<unsigned>(n));
    const auto x = randomSignal(512 * 8, 99);
    fftFilter f(toBuff(taps));
    // Rounds up to whole partitions of 512: 512 taps give 1023 / 512 = 1, 513 give 1024 / 512 = 2,
    // and 2000 give 2511 / 512 = 4.
    EXPECT_EQ(f.partitionCount, static_cast<int>((n + 511) / 512));
    const auto y = filterStream(f, x);
    const auto want = numpyConvolve(x, taps);
    // Gaussian taps and input: outputs are of order sqrt(n).
    EXPECT_LT(worstError(y, want, 0, y.size()), 2e-5 * std::sqrt(static_cast<double>(n)) * 4);
  }
}

// A delay of d needs d + 1 taps, and the partition count follows from that: delay 511 fills one
// partition with 512 taps, while delay 512 needs 513 taps and so a second one.
struct delayCase {
  std::size_t delay;
  int partitions;
};

TEST(fftFilter, aSingleUnitTapDelaysTheStreamByExactlyItsPosition) {
  // A unit tap at 0 passes blocks unchanged; the others delay across block and partition borders.
  for (const delayCase c : {delayCase{0, 1}, delayCase{511, 1}, delayCase{512, 2},
                            delayCase{700, 2}, delayCase{1535, 3}}) {
    SCOPED_TRACE(c.delay);
    std::vector<complexFloat> taps(c.delay + 1, complexFloat(0, 0));
    taps[c.delay] = complexFloat(1, 0);
    fftFilter f(toBuff(taps));
    EXPECT_EQ(f.partitionCount, c.partitions);
    const auto x = randomSignal(512 * 5, 3);
    const auto y = filterStream(f, x);
    // Until the unit tap reaches the first input sample, the output comes from the empty history
    // and must be silent.
    for (std::size_t i = 0; i < c.delay; ++i) ASSERT_LT(std::abs(y[i]), 1e-5) << i;
    for (std::size_t i = c.delay; i < y.size(); ++i)
      ASSERT_LT(std::abs(y[i] - x[i - c.delay]), 1e-5) << i;
  }
}

TEST(fftFilter, newTapsApplyToTheStoredInputFromTheNextBlockOn) {
  const auto first = randomSignal(1536, 21);
  const auto second = randomSignal(1024, 22);
  const auto x = randomSignal(512 * 10, 23);
  fftFilter f(toBuff(first));
  const auto y = filterStream(f, x, [&](std::size_t k) {
    // Six blocks have been processed by now, so the new taps meet input that was stored while the
    // old ones were in use.
    if (k == 6) f.setTaps(toBuff(second));
  });
  // 1024 taps alone would need two partitions; the count stays at the three that 1536 taps
  // required.
  EXPECT_EQ(f.partitionCount, 3) << "a shorter tap set keeps the partition count";
  const auto before = numpyConvolve(x, first);
  const auto after = numpyConvolve(x, second);
  // Blocks 0 to 5, samples 0 to 3071, were output before the change and must follow the first
  // response alone.
  EXPECT_LT(worstError(y, before, 0, 512 * 6), 2e-4);
  // No gap and no restart: the new response meets the whole stored history at once.
  EXPECT_LT(worstError(y, after, 512 * 6, y.size()), 2e-4);
}

TEST(fftFilter, replacingTapsBySameTapsLeavesStreamIdentical) {
  const auto taps = randomSignal(1536, 31);
  const auto x = randomSignal(512 * 6, 32);
  fftFilter plain(toBuff(taps)), replaced(toBuff(taps));
  const auto a = filterStream(plain, x);
  const auto b = filterStream(replaced, x, [&](std::size_t k) {
    // The swap falls in mid-stream, when the history is filled, so losing or shifting any of it
    // would alter the blocks that follow.
    if (k == 3) replaced.setTaps(toBuff(taps));
  });
  // Exact equality is meant: both filters do the same arithmetic on the same values, so no
  // rounding tolerance is needed.
  EXPECT_EQ(a, b);
}

TEST(fftFilter, clearForgetsTheInputButKeepsTheResponse) {
  const auto taps = randomSignal(900, 41);
  const auto x = randomSignal(512 * 4, 42);
  fftFilter used(toBuff(taps)), fresh(toBuff(taps));
  // A different signal fills the history first; without clear, its tail would leak into the start
  // of the next output.
  filterStream(used, randomSignal(512 * 3, 43));
  used.clear();
  EXPECT_EQ(filterStream(used, x), filterStream(fresh, x));
}

TEST(fftFilter, filterWithoutTapsOutputsZeros) {
  // With no taps there are no partitions, yet process must still write its output block, as the
  // size and zero checks below require.
  fftFilter f{buff<complexFloat>()};
  EXPECT_EQ(f.partitionCount, 0);
  const auto y = filterStream(f, randomSignal(512 * 2, 5));
  ASSERT_EQ(y.size(), 1024u);
  for (auto v : y) EXPECT_EQ(v, complexFloat(0, 0));
}

TEST(fftFilter, goesOnAlikeWhenItsExecutorMovesToAnotherThread) {
  const auto taps = randomSignal(1536, 61);
  const auto x = randomSignal(512 * 6, 62);
  fftFilter moving(toBuff(taps)), staying(toBuff(taps));
  const auto want = filterStream(staying, x);
  // The first blocks run on this thread and the rest on another, as when pool workers take turns.
  const std::vector<complexFloat> firstHalf(x.begin(), x.begin() + 512 * 3);
  const std::vector<complexFloat> secondHalf(x.begin() + 512 * 3, x.end());
  // The history built up here has to travel with the filter object, since the second half starts
  // with the tail of these three blocks.
  std::vector<complexFloat> got = filterStream(moving, firstHalf);
  // The new thread is the only user of moving and got until join returns, so neither needs a lock.
  std::thread([&] {
    const auto more = filterStream(moving, secondHalf);
    got.insert(got.end(), more.begin(), more.end());
  }).join();
  EXPECT_EQ(got, want);
}

TEST(fftFilter, assignmentInstallsAFreshFilter) {
  // Starts without taps or history, as a class member would before its settings are known; the
  // assignment below must replace everything it holds.
  fftFilter member;
  const auto taps = randomSignal(600, 51);
  const auto x = randomSignal(512 * 3, 52);
  member = fftFilter(toBuff(taps));
  fftFilter reference(toBuff(taps));
  EXPECT_EQ(filterStream(member, x), filterStream(reference, x));
}

}  // namespace
