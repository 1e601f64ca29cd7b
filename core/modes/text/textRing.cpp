#include "modes/text/textRing.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace vc {

textRing::textRing() : cells_(cellCount, '\0') {}

uint64_t textRing::queueText(const std::string& text, int32_t n) {
  std::lock_guard<std::mutex> l(lock_);
  textWriteIndex_ = textReadIndex_;
  // The stream position of the first unsent character within text, as the 32-bit two's-
  // complement difference the front end counts with; negative means text starts after
  // characters that are still unsent, and then nothing of it is queued.
  const auto start = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(sentCount_) - n));
  const auto from = static_cast<uint64_t>(static_cast<int64_t>(start));
  if (from >= text.size()) return 0;
  const uint64_t wanted = text.size() - from;
  const uint64_t taken = std::min(wanted, capacity);
  for (uint64_t i = 0; i < taken; ++i) {
    cells_[textWriteIndex_] = text[from + i];
    textWriteIndex_ = (textWriteIndex_ + 1) % cellCount;
  }
  return wanted - taken;
}

std::optional<unsigned char> textRing::takeNextChar(asyncEvent<std::string>& sentChars) {
  unsigned char ch = 0;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (textReadIndex_ == textWriteIndex_) return std::nullopt;
    ch = static_cast<unsigned char>(cells_[textReadIndex_]);
    cells_[textReadIndex_] = '\0';
    textReadIndex_ = (textReadIndex_ + 1) % cellCount;
    // Counts on past 2^31 characters the way the front end's 32-bit counter does.
    sentCount_ = static_cast<int32_t>(static_cast<uint32_t>(sentCount_) + 1u);
  }
  sentChars.send(std::string(1, static_cast<char>(ch)));
  return ch;
}

void logTextLeftOut(const char* mode, uint64_t leftOut) {
  if (leftOut) spdlog::warn("{}.QueueText: ring full, {} characters left out", mode, leftOut);
}

}  // namespace vc
