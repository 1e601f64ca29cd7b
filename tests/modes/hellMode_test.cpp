// Hellschreiber through its exports on a channel of the test radio. No decoder of this variant
// exists, so a Goertzel filter per pixel row, written here, reads every pixel back from the
// transmit signal and the columns are compared with glyphs copied from the font chart. A sox
// spectrogram of one line is kept as hellschreiberLine.png for a human look.
#include "modes/hell/hellschreiberModDemod.h"

#include <gtest/gtest.h>

#include <limits>

#include "keyboardKit.h"

extern "C" {
void* hellschreiberModDemod_create();
void hellschreiberModDemod_release(void*);
void hellschreiberModDemod_QueueText(void*, const char*, int32_t);
void hellschreiberModDemod_setfrequencyStep(void*, double);
void hellschreiberModDemod_bindsentChars(void*, void (*)(const char*));
}

namespace {

using namespace vc::test;

struct hell : keyboardRig<vc::hellschreiberModDemod> {
  explicit hell(double step = 30) : keyboardRig(hellschreiberModDemod_create(), hellschreiberModDemod_release) {
    hellschreiberModDemod_bindsentChars(handle, sentEvents::onText);
    hellschreiberModDemod_setfrequencyStep(handle, step);
    settle();
  }
  void queue(const std::string& text) {
    hellschreiberModDemod_QueueText(handle, text.c_str(), 0);
    settle();
  }
};

// Glyph columns from the font chart, left first, bit 0 the bottom pixel.
const std::map<char, std::vector<uint8_t>>& chart() {
  static const std::map<char, std::vector<uint8_t>> c = {
      {'H', {0xFE, 0x10, 0x10, 0x10, 0xFE}}, {'i', {0x9E}}, {' ', {0, 0, 0, 0, 0}},
      {'7', {0x80, 0x8E, 0x90, 0xA0, 0xC0}}, {'3', {0x84, 0x82, 0xA2, 0xD2, 0x8C}},
  };
  return c;
}

// The columns a text should draw: a blank column, then the glyph's own.
std::vector<uint8_t> drawn(const std::string& text) {
  std::vector<uint8_t> columns;
  for (char ch : text) {
    columns.push_back(0);
    const auto& g = chart().at(ch);
    columns.insert(columns.end(), g.begin(), g.end());
  }
  return columns;
}

// Every pixel of the signal read back: pixel k spans samples k (b + 1) to (k + 1)(b + 1), row
// 7 - k mod 8 of column k / 8, its tone 1300 Hz - row x step; on when the Goertzel amplitude
// of its tone over its span passes 0.25 (a lit pixel reaches 0.45 on average).
std::vector<uint8_t> readColumns(const cvec& tx, double step) {
  const std::size_t span = static_cast<std::size_t>(48000 / step) + 1;
  std::vector<uint8_t> columns;
  for (std::size_t k = 0; (k + 1) * span <= tx.size(); ++k) {
    const int row = 7 - static_cast<int>(k % 8);
    const double w = 2 * M_PI * (1300 - row * step) / 48000;
    std::complex<double> acc = 0;
    for (std::size_t n = 0; n < span; ++n) {
      const std::size_t i = k * span + n;
      acc += std::complex<double>(tx[i]) * std::polar(1.0, -w * static_cast<double>(i));
    }
    if (k % 8 == 0) columns.push_back(0);
    if (std::abs(acc) / static_cast<double>(span) > 0.25) columns.back() |= static_cast<uint8_t>(1 << (k % 8));
  }
  return columns;
}

TEST(hellMode, drawsEveryGlyphColumnByColumnAtTheRowTonesOfTheStep) {
  // The default step; and 60 Hz: 801-sample pixels, rows from 880 to 1300 Hz.
  for (const double step : {30.0, 60.0}) {
    hell m(step);
    const std::string text = "Hi 73";
    m.queue(text);
    std::vector<uint8_t> want = drawn(text);
    want.insert(want.end(), 6, 0);  // the idle blank glyph
    const std::size_t span = static_cast<std::size_t>(48000 / step) + 1;
    const cvec tx = m.transmit(want.size() * 8 * span);
    EXPECT_EQ(readColumns(tx, step), want) << step;
    EXPECT_EQ(sentEvents::take(), text);
    if (step == 30.0) {
      fvec real;
      for (const auto& s : tx) real.push_back(0.5f * s.real());
      tempDir dir;
      writeWav48k(dir.file("hell.wav"), real);
      run("sox " + quoted(dir.file("hell.wav")) + " -n remix 1 rate 8000 spectrogram -y 257 -o hellschreiberLine.png",
          std::filesystem::current_path().string());
    }
  }
}

TEST(hellMode, theLetterIIsTheBlankColumnAndOneColumnOfPixelsFromTheBottom) {
  hell m;
  m.queue("i");
  const cvec tx = m.transmit(2 * 8 * 1601);
  // 9E from the bottom: off, on, on, on, on, off, off, on.
  EXPECT_EQ(readColumns(tx, 30), (std::vector<uint8_t>{0, 0x9E}));
}

TEST(hellMode, bytesOutsideTheFontDrawTheBlankGlyphAndTheTildeEndsTheTransmission) {
  hell m;
  m.setPtt(true);
  pttEvents::take();
  const std::string text = std::string("\x01") + "\xC8" + "~";
  m.queue(text);
  const cvec tx = m.transmit(3 * 6 * 8 * 1601 + 1);
  m.rig->settle();
  EXPECT_EQ(readColumns(tx, 30), std::vector<uint8_t>(18, 0));
  EXPECT_EQ(sentEvents::take(), text);
  EXPECT_EQ(pttEvents::take(), std::vector<bool>{false});
}

TEST(hellMode, refusesAStepItCannotDraw) {
  hell m;
  for (const double bad : {0.0, 4.9, 501.0, -30.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()})
    hellschreiberModDemod_setfrequencyStep(m.handle, bad);
  m.settle();
  m.queue("i");
  const cvec tx = m.transmit(2 * 8 * 1601);
  for (const auto& s : tx) ASSERT_TRUE(std::isfinite(s.real()) && std::isfinite(s.imag()));
  EXPECT_EQ(readColumns(tx, 30), (std::vector<uint8_t>{0, 0x9E}));
  EXPECT_TRUE(logged("hellschreiberModDemod frequencyStep 501 refused, it stays 30"));
}

}  // namespace
