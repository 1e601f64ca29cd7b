// The ExtIO bridge's shared objects, compiled into both the library and VestaExtIOsource: the
// named shared block (a 48-byte header and a ring of ten sample slots driven by spin semaphores
// on its own words) and the two message queues. Nothing here logs or touches the library's
// runtime; failures are exceptions or return values that each program reports its own way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sharedWords.h"

namespace vc::platform {
class sharedMemory;
class sharedMessageQueue;
}  // namespace vc::platform

namespace vc::extio {

constexpr int32_t ringSlots = 10;
constexpr std::size_t slotBytes = 0x80000;
constexpr int32_t maxBlockPairs = 65536;
constexpr std::size_t headerBytes = 0x30;
constexpr std::size_t sharedBlockBytes = headerBytes + ringSlots * slotBytes;

// ExtIO sample types: an I, Q pair of int16, int24, int32 or float32.
constexpr int32_t sampleInt16 = 3;
constexpr int32_t sampleInt24 = 5;
constexpr int32_t sampleInt32 = 6;
constexpr int32_t sampleFloat32 = 7;
// Bytes per I, Q pair of a sample type; 0 for a type the bridge does not carry.
constexpr std::size_t pairBytes(int32_t sampleType) {
  switch (sampleType) {
    case sampleInt16: return 4;
    case sampleInt24: return 6;
    case sampleInt32:
    case sampleFloat32: return 8;
    default: return 0;
  }
}

// The layout both programs map; every word the other side writes is read through the accessors
// below, since the two processes share it without any other synchronisation.
struct driverSharedBlock {
  int32_t lockSem;
  int32_t freeSem;
  int32_t filledSem;
  uint8_t running;
  uint8_t padding0[3];
  int32_t sampleType;
  int32_t blockSize;
  int32_t sampleRate;
  uint8_t padding1[4];
  int64_t loFrequency;
  int32_t reserved0;
  uint8_t reserved1;
  uint8_t reserved2;
  uint8_t padding2[2];
  unsigned char ring[ringSlots][slotBytes];
};
static_assert(offsetof(driverSharedBlock, lockSem) == 0x00);
static_assert(offsetof(driverSharedBlock, freeSem) == 0x04);
static_assert(offsetof(driverSharedBlock, filledSem) == 0x08);
static_assert(offsetof(driverSharedBlock, running) == 0x0C);
static_assert(offsetof(driverSharedBlock, sampleType) == 0x10);
static_assert(offsetof(driverSharedBlock, blockSize) == 0x14);
static_assert(offsetof(driverSharedBlock, sampleRate) == 0x18);
static_assert(offsetof(driverSharedBlock, loFrequency) == 0x20);
static_assert(offsetof(driverSharedBlock, reserved0) == 0x28);
static_assert(offsetof(driverSharedBlock, reserved1) == 0x2C);
static_assert(offsetof(driverSharedBlock, reserved2) == 0x2D);
static_assert(offsetof(driverSharedBlock, ring) == headerBytes);
static_assert(sizeof(driverSharedBlock) == sharedBlockBytes);
// The header as the library initialises it before it starts the host.
void initialiseHeader(driverSharedBlock& block) noexcept;

// Takes one count of a semaphore word, trying until the deadline; false when it passed. The wait
// yields at first and then sleeps in short steps, so an idle side costs next to no processor time.
bool semWait(int32_t& count, std::chrono::steady_clock::time_point deadline) noexcept;
void semPost(int32_t& count) noexcept;

// ---- Messages ----

enum messageKind : int32_t { kindCommand = 0, kindSettingEntry = 1, kindSetSetting = 2 };

// Command numbers of kind 0.
enum commandId : int32_t {
  cmdMarker = 0,
  cmdStart = 1,
  cmdKeepAlive = 2,
  cmdStop = 4,
  cmdToggleGui = 10,
  cmdPause = 11,
};

struct driverMessage {
  int32_t kind;
  int32_t id;
  char name[32];
  char text[128];
  int32_t spare;
};
static_assert(sizeof(driverMessage) == 172);
static_assert(offsetof(driverMessage, name) == 8 && offsetof(driverMessage, text) == 40 &&
              offsetof(driverMessage, spare) == 168);

constexpr std::size_t maxMessageBytes = sizeof(driverMessage);
constexpr unsigned maxQueuedMessages = 100;

// The leading bytes a message of this kind is sent with: 8, 172 or 136; 0 for unknown kinds.
constexpr std::size_t messageLength(int32_t kind) {
  switch (kind) {
    case kindCommand: return 8;
    case kindSettingEntry: return sizeof(driverMessage);
    case kindSetSetting: return 136;  // the bytes after name carry nothing but are sent
    default: return 0;
  }
}

driverMessage commandMessage(int32_t id);
// Both texts are cut to what their fields hold with a terminating NUL (31 and 127 characters).
driverMessage settingEntry(int32_t index, std::string_view description, std::string_view value);
driverMessage setSettingMessage(int32_t index, std::string_view value);

// The texts of a received message, bounded by their fields whether or not the sender ended them.
std::string nameText(const driverMessage& m);
std::string textText(const driverMessage& m);

// ---- Names ----

// The key is the driver's file name in the driver folder and the base of the three object names:
// a plain file name (no '/', '\\' or NUL, not "." or ".."), short enough for the "mqdr" suffix
// within a file name's 255 bytes.
bool validDriverKey(std::string_view key);
std::string queueToLibraryName(std::string_view key);  // key + "mq"
std::string queueToHostName(std::string_view key);     // key + "mqdr"

// Removes the named shared object when it does not exist or belongs to this user; false when it
// belongs to someone else (and so is left alone).
bool removeIfOurs(const std::string& name);
// Removes the named shared object unconditionally (the owner's clean-up of its own objects).
void removeShared(const std::string& name) noexcept;

// ---- Objects ----

// A mapping of the shared block: created (mode 0600, header initialised) by the library, opened
// by the host. Unmaps on destruction; removing the name is the owner's business.
class sharedBlockMapping {
 public:
  static std::unique_ptr<sharedBlockMapping> create(const std::string& key);
  static std::unique_ptr<sharedBlockMapping> open(const std::string& key);
  ~sharedBlockMapping();
  sharedBlockMapping(const sharedBlockMapping&) = delete;
  sharedBlockMapping& operator=(const sharedBlockMapping&) = delete;

  driverSharedBlock& block() noexcept { return *block_; }

 private:
  explicit sharedBlockMapping(std::unique_ptr<platform::sharedMemory> memory);
  std::unique_ptr<platform::sharedMemory> memory_;
  driverSharedBlock* block_;
};

// One of the two queues: 100 messages of at most 172 bytes.
class bridgeQueue {
 public:
  static std::unique_ptr<bridgeQueue> create(const std::string& name);
  static std::unique_ptr<bridgeQueue> open(const std::string& name);
  ~bridgeQueue();
  bridgeQueue(const bridgeQueue&) = delete;
  bridgeQueue& operator=(const bridgeQueue&) = delete;

  // Sends the leading bytes the kind needs, priority 1, without waiting: false when the queue
  // was full and the message was dropped.
  bool send(const driverMessage& m);
  // The next message within the time-out. A message shorter than its kind needs is dropped and
  // the wait goes on; bytes a kind does not carry read as zero.
  std::optional<driverMessage> receive(std::chrono::milliseconds timeout);

 private:
  explicit bridgeQueue(std::unique_ptr<platform::sharedMessageQueue> queue);
  std::unique_ptr<platform::sharedMessageQueue> queue_;
};

}  // namespace vc::extio
