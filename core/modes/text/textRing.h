// The text a keyboard mode sends: the front end hands over its whole current text with its
// stream position, and the transmitter takes one character at a time at its own character
// boundaries. Text that has not been taken can be edited until the moment it goes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/asyncEvent.h"
#include "runtime/buff.h"

namespace vc {

class textRing {
 public:
  static constexpr uint64_t cellCount = 1024;
  // One cell always stays free, so full and empty differ.
  static constexpr uint64_t capacity = cellCount - 1;

  textRing();

  // Body of the modes' QueueText, on the mode's executor: drops what waits and queues the part
  // of text from stream position sentCount on, n being the stream position of text[0]. Returns
  // the characters that did not fit.
  uint64_t queueText(const std::string& text, int32_t n);
  // The reader, on the channel's executor: the next waiting character, reported through
  // sentChars, or nothing when the ring is empty.
  std::optional<unsigned char> takeNextChar(asyncEvent<std::string>& sentChars);

 private:
  // QueueText rewrites the waiting cells on the mode's executor while the channel's executor
  // takes from them: one small lock keeps the reader from seeing a half-rewritten ring.
  mutable std::mutex lock_;
  buff<char> cells_;
  uint64_t textReadIndex_ = 0;
  uint64_t textWriteIndex_ = 0;
  int32_t sentCount_ = 0;
};

// Logs the characters a mode's QueueText left out; the front end's next call queues them.
void logTextLeftOut(const char* mode, uint64_t leftOut);

}  // namespace vc
