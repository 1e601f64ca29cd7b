// The text ring every keyboard mode sends from, through the QueueText exports: the stream
// positions the front end passes, a full ring, overflow, wrapping, texts that are long, null or
// not text, and (for every keyboard class) a bind right after create that replays nothing.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>

#include "keyboardKit.h"
#include "modes/cw/cwModDemod.h"
#include "modes/hell/hellschreiberModDemod.h"
#include "modes/rtty/RTTYModDemod.h"

extern "C" {
void* RTTYModDemod_create();
void RTTYModDemod_release(void*);
void RTTYModDemod_QueueText(void*, const char*, int32_t);
void RTTYModDemod_bindsentChars(void*, void (*)(const char*));
void RTTYModDemod_binddbg1(void*, void (*)(float));
void RTTYModDemod_binddbg2(void*, void (*)(float));
void* cwModDemod_create();
void cwModDemod_release(void*);
void cwModDemod_bindfreq(void*, void (*)(double));
void cwModDemod_bindwpm(void*, void (*)(double));
void cwModDemod_bindswHangTime(void*, void (*)(int32_t));
void cwModDemod_bindsidetoneVolume(void*, void (*)(double));
void cwModDemod_bindrxwpm(void*, void (*)(double));
void cwModDemod_binddbg1(void*, void (*)(double));
void cwModDemod_binddbg2(void*, void (*)(double));
void* fskModDemod_create();
void fskModDemod_release(void*);
void fskModDemod_setf0(void*, int32_t);
void fskModDemod_setf1(void*, int32_t);
void fskModDemod_setbaud(void*, int32_t);
void fskModDemod_bindf0(void*, void (*)(int32_t));
void fskModDemod_bindf1(void*, void (*)(int32_t));
void fskModDemod_bindbaud(void*, void (*)(int32_t));
void* hellschreiberModDemod_create();
void hellschreiberModDemod_release(void*);
void hellschreiberModDemod_bindfrequencyStep(void*, void (*)(double));
}

namespace {

using namespace vc::test;

// RTTY sends one letter every 7920 samples from the first sample on, so n letters' worth of
// samples takes exactly n characters from the ring.
constexpr std::size_t letter = 7920;

struct ring : keyboardRig<vc::RTTYModDemod> {
  ring() : keyboardRig(RTTYModDemod_create(), RTTYModDemod_release) {
    RTTYModDemod_bindsentChars(handle, sentEvents::onText);
  }
  void queue(const char* text, int32_t n) {
    RTTYModDemod_QueueText(handle, text, n);
    settle();
  }
  std::string take(std::size_t characters) {
    transmit(characters * letter, 7920);
    return sentEvents::take();
  }
};

std::string letters(std::size_t n, std::size_t from = 0) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + (from + i) % 26);
  return s;
}

TEST(textRing, queuesTheUnsentTailOfTheFrontEndsTextAndDropsWhatWaited) {
  struct step {
    const char* what;
    std::string text;
    int32_t n;
    std::size_t take;
    std::string sent;
  };
  // Each case starts from a mode that has sent ten characters.
  const std::vector<step> cases = {
      {"text of 11 at n 5 queues its last 6", "KLMNOPQRSTU", 5, 8, "PQRSTU"},
      {"n beyond sentCount queues nothing", "XYZ", 11, 3, ""},
      {"n at sentCount queues the whole text", "XYZ", 10, 5, "XYZ"},
      {"an empty text drops what waits", "", 10, 3, ""},
      {"n at INT32_MIN: the text starts far ahead", "XYZ", INT32_MIN, 3, ""},
      {"n at INT32_MAX", "XYZ", INT32_MAX, 3, ""},
  };
  for (const auto& c : cases) {
    ring m;
    m.queue("ABCDEFGHIJ", 0);
    ASSERT_EQ(m.take(10), "ABCDEFGHIJ");
    m.queue("WAITING", 10);
    m.queue(c.text.c_str(), c.n);
    EXPECT_EQ(m.take(c.take), c.sent) << c.what;
  }
}

TEST(textRing, theSameCallTwiceLeavesTheTextWaitingOnce) {
  ring m;
  m.queue("HELLO", 0);
  m.queue("HELLO", 0);
  EXPECT_EQ(m.take(8), "HELLO");
}

TEST(textRing, holds1023CharactersLeavesTheRestOutWithALogLineAndTakesThemNextTime) {
  ring m;
  const std::string all = letters(1100);
  m.queue(all.c_str(), 0);
  EXPECT_EQ(m.take(1023), all.substr(0, 1023));
  EXPECT_EQ(m.take(2), "");
  getUpdates();
  // The log is flushed at its next error line; a null text makes one and changes nothing.
  m.queue(nullptr, 0);
  EXPECT_TRUE(logged("RTTYModDemod.QueueText: ring full, 77 characters left out"));
  // The front end's next call with the same stream position queues the rest; the indices wrap.
  m.queue(all.c_str(), 0);
  EXPECT_EQ(m.take(80), all.substr(1023));
}

TEST(textRing, passesAnyByteAndSurvivesLongAndNullTexts) {
  ring m;
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  m.queue(bytes.c_str(), 0);
  // Figures shifts lengthen some characters; enough samples for all of them.
  m.transmit(2 * 255 * letter, 7920);
  EXPECT_EQ(sentEvents::take(), bytes);

  const std::string huge(100000, 'E');
  m.queue(huge.c_str(), 255);
  m.queue(nullptr, 255);
  EXPECT_TRUE(logged("RTTYModDemod_QueueText: argument 2 is null"));
  m.queue(huge.c_str(), 255);
  // The shift may be figures after the bytes: LTRS and the first E take two frames.
  EXPECT_EQ(m.take(4), "EEE");
}

// The front end makes its set and method calls one thread at a time (an executor's ring of sets
// has one producer). A front end with a UI thread and a keyer thread takes turns under a lock of its
// own, as these two do, while the channel's executor takes characters.
TEST(textRing, twoFrontEndThreadsTakingTurnsQueueWhileTheChannelTakes) {
  ring m;
  std::atomic<bool> stop{false};
  std::mutex frontEnd;
  std::thread writer([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::lock_guard<std::mutex> turn(frontEnd);
      RTTYModDemod_QueueText(m.handle, letters(50, i).c_str(), i);
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::lock_guard<std::mutex> turn(frontEnd);
      RTTYModDemod_QueueText(m.handle, "RYRYRY", -i);
    }
  });
  for (int i = 0; i < 20; ++i) m.transmit(letter, 512);
  stop = true;
  writer.join();
  other.join();
  m.settle();
  const std::string sent = sentEvents::take();
  for (char c : sent) ASSERT_TRUE(std::isupper(static_cast<unsigned char>(c))) << sent;
}

// ---- Defaults ----

template <class T>
void never(T) {
  ADD_FAILURE() << "a bind right after create replayed a value";
}

TEST(keyboardDefaults, aBindRightAfterCreateReplaysNothing) {
  void* cw = cwModDemod_create();
  void* rtty = RTTYModDemod_create();
  void* fsk = fskModDemod_create();
  void* hellMode = hellschreiberModDemod_create();
  cwModDemod_bindfreq(cw, never<double>);
  cwModDemod_bindwpm(cw, never<double>);
  cwModDemod_bindswHangTime(cw, never<int32_t>);
  cwModDemod_bindsidetoneVolume(cw, never<double>);
  cwModDemod_bindrxwpm(cw, never<double>);
  cwModDemod_binddbg1(cw, never<double>);
  cwModDemod_binddbg2(cw, never<double>);
  RTTYModDemod_binddbg1(rtty, never<float>);
  RTTYModDemod_binddbg2(rtty, never<float>);
  // A client set never marks a value as published either.
  fskModDemod_setf0(fsk, 1000);
  fskModDemod_setf1(fsk, 1170);
  fskModDemod_setbaud(fsk, 45);
  EXPECT_TRUE(settle(fsk));
  fskModDemod_bindf0(fsk, never<int32_t>);
  fskModDemod_bindf1(fsk, never<int32_t>);
  fskModDemod_bindbaud(fsk, never<int32_t>);
  hellschreiberModDemod_bindfrequencyStep(hellMode, never<double>);
  for (void* h : {cw, rtty, fsk, hellMode}) EXPECT_TRUE(settle(h));
  getUpdates();
  auto c = vc::handleAs<vc::cwModDemod>(cw);
  EXPECT_EQ(c->freq.get(), 650.0);
  EXPECT_EQ(c->wpm.get(), 20.0);
  EXPECT_EQ(c->swHangTime.get(), 200);
  EXPECT_EQ(c->sidetoneVolume.get(), 1.0);
  EXPECT_EQ(c->rxwpm.get(), 20.0);
  EXPECT_FALSE(c->txFiltered);
  EXPECT_FALSE(c->txBlockMode);
  EXPECT_TRUE(c->minPhaseRx);
  auto h = vc::handleAs<vc::hellschreiberModDemod>(hellMode);
  EXPECT_EQ(h->frequencyStep.get(), 30.0);
  EXPECT_TRUE(h->txFiltered);
  cwModDemod_release(cw);
  RTTYModDemod_release(rtty);
  fskModDemod_release(fsk);
  hellschreiberModDemod_release(hellMode);
}

}  // namespace
