/*
 * Checks the shared-memory layer between the library and the driver host from inside one process:
 * the block with its ring of sample slots, the counting semaphores that pace it, the two message
 * queues and the rule for driver keys. The tests create objects as the library does, then open
 * them a second time, as raw bytes or through a lower-level class, to see what the other process
 * would see. Three shared names derive from one key, so a test takes a fresh key and has its names
 * removed at the end. The later tests overwrite a queue's header and locks and expect it to keep
 * carrying messages.
 */
#include "radios/extio/extioBridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/shared_memory_object.hpp>

#include "extioTestSupport.h"
#include "files.h"
#include "platform/sharedMemory.h"
#include "platform/sharedMessageQueue.h"

namespace {

using namespace std::chrono_literals;
namespace bridge = vc::extio;
namespace bip = boost::interprocess;
using vc::extio_test::uniqueKey;

// Removes the three names of a key when a test ends, whatever it left.
struct names {
  explicit names(std::string k) : key(std::move(k)) {}
  // Tests declare this object first, so it is destroyed last, after the mappings and queues made
  // under its key. It also runs when an ASSERT leaves the test early.
  ~names() {
    for (const auto& n : {key, bridge::queueToLibraryName(key), bridge::queueToHostName(key)}) bridge::removeShared(n);
  }
  std::string key;
};

// On Linux a POSIX shared memory object shows up as a file under /dev/shm, so plain file calls can
// read its bytes, mode and owner.
std::string shmPath(const std::string& name) { return "/dev/shm/" + name; }

// Copies the value out with memcpy because an offset into the string need not be aligned for T.
// There is no bounds check, so callers assert the size first.
template <class T>
T at(const std::string& bytes, std::size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// ---- Shared block ----

TEST(extioSharedBlock, headerAsRawBytesOfTheNamedObject) {
  names n(uniqueKey("Layout"));
  auto mapping = bridge::sharedBlockMapping::create(n.key);
  std::string raw = vc::test::readFile(shmPath(n.key));
  // The header takes 0x30 bytes and the ring ten slots of 0x80000: 48 + 10 * 524288 = 5242928.
  ASSERT_EQ(raw.size(), 5242928u);
  // The first three words are the semaphores at rest: the lock is available, ten slots are free
  // and none is filled.
  EXPECT_EQ(at<int32_t>(raw, 0x00), 1);
  EXPECT_EQ(at<int32_t>(raw, 0x04), 10);
  EXPECT_EQ(at<int32_t>(raw, 0x08), 0);
  EXPECT_EQ(at<uint8_t>(raw, 0x0C), 1);
  EXPECT_EQ(at<int32_t>(raw, 0x10), 3);
  EXPECT_EQ(at<int32_t>(raw, 0x14), 0);
  EXPECT_EQ(at<int32_t>(raw, 0x18), 0);
  // The sample rate ends at 0x1C, and the 64-bit LO starts at the next multiple of 8, which leaves
  // four unused bytes between them.
  EXPECT_EQ(at<int64_t>(raw, 0x20), 50000000);
  EXPECT_EQ(at<int32_t>(raw, 0x28), 0);
  EXPECT_EQ(at<uint8_t>(raw, 0x2C), 0);
  EXPECT_EQ(at<uint8_t>(raw, 0x2D), 1);

  auto& b = mapping->block();
  // The bytes of this value all differ, so a shifted offset or a swapped byte order would show in
  // the raw read below.
  vc::storeShared<int64_t>(b.loFrequency, 0x0102030405060708);
  vc::storeShared(b.blockSize, 0x11223344);
  vc::storeShared(b.sampleRate, 2400000);
  vc::storeShared(b.sampleType, 7);
  vc::storeShared<uint8_t>(b.running, 0);
  b.ring[0][0] = 0xA5;
  // This is the last byte of the whole object: 0x30 + 9 * 0x80000 + 0x7FFFF = 5242927, one less
  // than its size.
  b.ring[9][0x7FFFF] = 0x5A;
  raw = vc::test::readFile(shmPath(n.key));
  EXPECT_EQ(at<int64_t>(raw, 0x20), 0x0102030405060708);
  EXPECT_EQ(at<int32_t>(raw, 0x14), 0x11223344);
  EXPECT_EQ(at<int32_t>(raw, 0x18), 2400000);
  EXPECT_EQ(at<int32_t>(raw, 0x10), 7);
  EXPECT_EQ(at<uint8_t>(raw, 0x0C), 0);
  EXPECT_EQ(at<uint8_t>(raw, 0x30), 0xA5);
  EXPECT_EQ(at<uint8_t>(raw, 0x30 + 9 * 0x80000 + 0x7FFFF), 0x5A);
}

TEST(extioSharedBlock, objectsAreMadeForTheirOwnerOnly) {
  names n(uniqueKey("Mode"));
  auto mapping = bridge::sharedBlockMapping::create(n.key);
  auto toLibrary = bridge::bridgeQueue::create(bridge::queueToLibraryName(n.key));
  auto toHost = bridge::bridgeQueue::create(bridge::queueToHostName(n.key));
  for (const auto& name : {n.key, bridge::queueToLibraryName(n.key), bridge::queueToHostName(n.key)}) {
    struct stat st {};
    ASSERT_EQ(::stat(shmPath(name).c_str(), &st), 0) << name;
    // The mask drops the file type bits. Mode 0600 keeps other users from reading the samples or
    // writing into the queues.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
  }
}

TEST(extioSharedBlock, anOpenedMappingSharesTheCreatorsBytes) {
  names n(uniqueKey("Open"));
  auto created = bridge::sharedBlockMapping::create(n.key);
  // A second mapping of the same name in this process stands for the host's view; a write through
  // one must be readable through the other.
  auto opened = bridge::sharedBlockMapping::open(n.key);
  vc::storeShared<int64_t>(opened->block().loFrequency, 7100003);
  opened->block().ring[3][17] = 42;
  EXPECT_EQ(vc::loadShared(created->block().loFrequency), 7100003);
  EXPECT_EQ(created->block().ring[3][17], 42);
  // The name still exists, so a second create has to fail instead of resetting a block that is in
  // use.
  EXPECT_THROW(bridge::sharedBlockMapping::create(n.key), std::exception) << "create-only";
}

TEST(extioSharedBlock, openRefusesAMissingOrShortObject) {
  names n(uniqueKey("Short"));
  EXPECT_THROW(bridge::sharedBlockMapping::open(n.key), std::exception);
  bip::shared_memory_object shm(bip::create_only, n.key.c_str(), bip::read_write);
  // 0x30 bytes hold the header but nothing of the ring, so a mapping accepted here would have no
  // memory behind its slots.
  shm.truncate(0x30);
  EXPECT_THROW(bridge::sharedBlockMapping::open(n.key), std::exception);
}

TEST(extioSharedBlock, staleObjectsAreRemovedOnlyWhenTheyAreOurs) {
  names n(uniqueKey("Stale"));
  EXPECT_TRUE(bridge::removeIfOurs(n.key)) << "nothing to remove";
  { bridge::sharedBlockMapping::create(n.key); }
  // Destroying the mapping in the block above only unmaps it; the name stays until it is removed,
  // as after a crashed run.
  ASSERT_TRUE(std::filesystem::exists(shmPath(n.key)));
  EXPECT_TRUE(bridge::removeIfOurs(n.key));
  EXPECT_FALSE(std::filesystem::exists(shmPath(n.key)));

  if (::geteuid() != 0) GTEST_SKIP() << "handing an object to another user needs root";
  { bridge::sharedBlockMapping::create(n.key); }
  ASSERT_EQ(::chown(shmPath(n.key).c_str(), 65534, 65534), 0);
  // Root could delete the object, yet the answer is false and the object stays: ownership decides,
  // not permission.
  EXPECT_FALSE(bridge::removeIfOurs(n.key));
  EXPECT_TRUE(std::filesystem::exists(shmPath(n.key)));
}

// ---- Semaphores and the ring ----

TEST(extioSemaphore, takesCountsUntilZeroThenFailsAtTheDeadline) {
  int32_t count = 2;
  // With a deadline already past, a wait succeeds only if a count is there at once. This shows
  // that an expired deadline does not stop a count from being taken.
  const auto past = std::chrono::steady_clock::now() - 1ms;
  EXPECT_TRUE(bridge::semWait(count, past));
  EXPECT_TRUE(bridge::semWait(count, past));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(bridge::semWait(count, past));
  EXPECT_FALSE(bridge::semWait(count, std::chrono::steady_clock::now() + 20ms));
  bridge::semPost(count);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(bridge::semWait(count, past));
}

TEST(extioSemaphore, theEleventhSlotWaitsUntilTheReaderFreesOne) {
  bridge::driverSharedBlock header{};
  bridge::initialiseHeader(header);
  const auto past = std::chrono::steady_clock::now() - 1ms;
  // Plays a writer without a reader: ten slots go from free to filled, leaving freeSem at 0 and
  // filledSem at 10.
  for (int s = 0; s < 10; ++s) {
    ASSERT_TRUE(bridge::semWait(header.freeSem, past)) << s;
    bridge::semPost(header.filledSem);
  }
  EXPECT_FALSE(bridge::semWait(header.freeSem, past));
  // The reader's half of the hand-over: it takes one filled slot and gives it back as free, which
  // lets the writer take exactly one more.
  ASSERT_TRUE(bridge::semWait(header.filledSem, past));
  bridge::semPost(header.freeSem);
  EXPECT_TRUE(bridge::semWait(header.freeSem, past));
}

// One writer and one reader following the hand-over: every slot arrives, in the order written.
TEST(extioSemaphore, slotsAreReadInTheOrderWritten) {
  names n(uniqueKey("Ring"));
  auto writerMap = bridge::sharedBlockMapping::create(n.key);
  auto readerMap = bridge::sharedBlockMapping::open(n.key);
  constexpr uint32_t slots = 2000;
  // A wait that times out is simply repeated, so the 200 ms is only the length of one attempt and
  // not a limit on the hand-over.
  auto take = [](int32_t& sem) {
    while (!bridge::semWait(sem, std::chrono::steady_clock::now() + 200ms)) {
    }
  };
  std::thread writer([&] {
    auto& b = writerMap->block();
    // Writer and reader each keep their own slot index, which is not in the shared block. They
    // stay in step only because both start at 0 and advance by one per slot; k = 10 lands in slot
    // 0 again.
    for (uint32_t k = 0, h = 0; k < slots; ++k, h = (h + 1) % 10) {
      // The free count comes before the lock. A writer that held the lock while waiting for a free
      // slot would shut out the reader that has to free it.
      take(b.freeSem);
      take(b.lockSem);
      std::memcpy(b.ring[h], &k, sizeof k);
      // The number goes to both ends of the slot, so a slot read while half written gives two
      // different values.
      std::memcpy(b.ring[h] + bridge::slotBytes - sizeof k, &k, sizeof k);
      bridge::semPost(b.lockSem);
      bridge::semPost(b.filledSem);
    }
  });
  auto& b = readerMap->block();
  std::vector<uint32_t> got;
  for (uint32_t k = 0, c = 0; k < slots; ++k, c = (c + 1) % 10) {
    take(b.filledSem);
    take(b.lockSem);
    uint32_t first = 0, last = 0;
    std::memcpy(&first, b.ring[c], sizeof first);
    std::memcpy(&last, b.ring[c] + bridge::slotBytes - sizeof last, sizeof last);
    bridge::semPost(b.lockSem);
    bridge::semPost(b.freeSem);
    ASSERT_EQ(first, last);
    got.push_back(first);
  }
  writer.join();
  for (uint32_t k = 0; k < slots; ++k) ASSERT_EQ(got[k], k);
  // With the writer joined and the takes and posts balanced, the counts are back at their initial
  // values.
  EXPECT_EQ(b.freeSem, 10);
  EXPECT_EQ(b.filledSem, 0);
  EXPECT_EQ(b.lockSem, 1);
}

// ---- Messages ----

TEST(extioMessages, eachKindTravelsWithTheLengthItNeeds) {
  names n(uniqueKey("Lengths"));
  const auto name = bridge::queueToHostName(n.key);
  auto q = bridge::bridgeQueue::create(name);
  // Opens the same queue one layer lower, where the received length is visible.
  auto raw = vc::platform::sharedMessageQueue::open(name);
  auto header = vc::platform::sharedMemory::open(name);
  EXPECT_EQ(static_cast<vc::platform::sharedQueueHeader*>(header->address())->maxMessages, 100u);
  // 172 bytes are the full record: kind and id with 4 bytes each, a 32-byte name, a 128-byte text
  // and 4 spare bytes.
  EXPECT_EQ(raw->maxMessageBytes(), 172u);

  struct lengthCase {
    bridge::driverMessage message;
    std::size_t bytes;
  };
  const lengthCase cases[] = {
      {bridge::commandMessage(bridge::cmdMarker), 8},
      {bridge::commandMessage(bridge::cmdStop), 8},
      {bridge::setSettingMessage(3, "auto"), 136},
      {bridge::settingEntry(10, "Toggle GUI", "Toggle GUI"), 172},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(q->send(c.message));
    unsigned char buffer[172];
    // The filler differs from zero, so bytes the receive failed to write cannot pass for a
    // message's zero bytes.
    std::memset(buffer, 0xEE, sizeof buffer);
    const auto got = raw->receiveUntil(buffer, sizeof buffer, std::chrono::steady_clock::now());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.bytes);
    EXPECT_EQ(std::memcmp(buffer, &c.message, c.bytes), 0);
  }
  // The end marker is 8 zero bytes.
  const auto marker = bridge::commandMessage(bridge::cmdMarker);
  const unsigned char zeros[8] = {};
  EXPECT_EQ(std::memcmp(&marker, zeros, 8), 0);
}

TEST(extioMessages, receivedMessagesAreCheckedAndBounded) {
  names n(uniqueKey("Checks"));
  const auto name = bridge::queueToLibraryName(n.key);
  auto q = bridge::bridgeQueue::create(name);
  auto raw = vc::platform::sharedMessageQueue::open(name);

  // A setting entry cut short and a fragment without even its id are dropped; the wait goes on.
  bridge::driverMessage shortEntry = bridge::settingEntry(1, "Gain", "12");
  // 40 bytes end right after the name, where the text would start, while a setting entry needs all
  // 172.
  raw->trySend(&shortEntry, 40, 1);
  raw->trySend(&shortEntry, 6, 1);
  // Texts that fill their fields without a terminating NUL are read to the field's end only.
  bridge::driverMessage full{};
  full.kind = bridge::kindSettingEntry;
  full.id = 2;
  std::memset(full.name, 'n', sizeof full.name);
  std::memset(full.text, 't', sizeof full.text);
  // The spare bytes follow the text directly. Being non-zero, they would lengthen the string if a
  // read ran past the field.
  full.spare = 0x7A7A7A7A;
  raw->trySend(&full, sizeof full, 1);
  // A kind-2 message of 136 bytes reads as zeros past its 136th byte.
  bridge::driverMessage set = bridge::setSettingMessage(3, "x");
  // All 128 text bytes are set but only 136 - 40 = 96 of them are sent, so exactly 96 must arrive.
  std::memset(set.text, 'z', sizeof set.text);
  raw->trySend(&set, 136, 1);

  // The first receive has to pass over the two short messages and return the third one sent.
  auto m = q->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, bridge::kindSettingEntry);
  EXPECT_EQ(m->id, 2);
  EXPECT_EQ(bridge::nameText(*m), std::string(32, 'n'));
  EXPECT_EQ(bridge::textText(*m), std::string(128, 't'));
  m = q->receive(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, bridge::kindSetSetting);
  EXPECT_EQ(bridge::nameText(*m), "x");
  EXPECT_EQ(bridge::textText(*m), std::string(136 - 40, 'z'));
  EXPECT_FALSE(q->receive(1ms));
}

TEST(extioMessages, textsAreCutToTheirFields) {
  const std::string longValue(40, 'v');
  const auto set = bridge::setSettingMessage(0, longValue);
  // One byte of the 32 stays for the terminating NUL, so 40 characters become 31, and exactly 31
  // pass uncut.
  EXPECT_EQ(bridge::nameText(set), std::string(31, 'v'));
  EXPECT_EQ(bridge::nameText(bridge::setSettingMessage(0, std::string(31, 'w'))), std::string(31, 'w'));
  const auto entry = bridge::settingEntry(0, std::string(50, 'd'), std::string(200, 'x'));
  EXPECT_EQ(bridge::nameText(entry), std::string(31, 'd'));
  EXPECT_EQ(bridge::textText(entry), std::string(127, 'x'));
}

TEST(extioMessages, aFullQueueDropsTheMessageWithoutWaiting) {
  names n(uniqueKey("Full"));
  auto q = bridge::bridgeQueue::create(bridge::queueToHostName(n.key));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q->send(bridge::setSettingMessage(i, std::to_string(i))));
  // The 101st message is refused even though it is the stop command: no place is held back for
  // commands, and a caller learns of the loss only from the result.
  EXPECT_FALSE(q->send(bridge::commandMessage(bridge::cmdStop)));
  for (int i = 0; i < 100; ++i) {
    auto m = q->receive(1s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, i);
  }
}

TEST(extioMessages, openRefusesAQueueOfOtherRecords) {
  names n(uniqueKey("Other"));
  const auto name = bridge::queueToHostName(n.key);
  EXPECT_THROW(bridge::bridgeQueue::open(name), std::exception);
  // The message count is the usual 100 but a record has 64 bytes, so it is the record size that
  // must make open fail.
  auto other = vc::platform::sharedMessageQueue::create(name, 100, 64);
  EXPECT_THROW(bridge::bridgeQueue::open(name), std::exception);
}

// ---- A queue the other side damaged ----

// The library's queue as the host maps it, to be written over as a faulty driver would.
struct tamperedQueue {
  // The initialisers depend on the order in which the members are declared: the name needs the
  // key, the queue must be created before it is opened twice, and the header points into the raw
  // mapping.
  explicit tamperedQueue(const std::string& tag)
      : n(uniqueKey(tag)),
        name(bridge::queueToLibraryName(n.key)),
        q(bridge::bridgeQueue::create(name)),
        host(bridge::bridgeQueue::open(name)),
        raw(vc::platform::sharedMemory::open(name)),
        header(*static_cast<vc::platform::sharedQueueHeader*>(raw->address())) {}
  // Slots follow the header, each a slot header plus 172 message bytes, rounded up to a multiple
  // of 8 by adding 7 and clearing the low three bits. This must match the queue's own layout, or
  // the damage lands elsewhere.
  vc::platform::sharedQueueSlot& slot(uint32_t index) {
    const std::size_t stride = (sizeof(vc::platform::sharedQueueSlot) + 172 + 7) & ~std::size_t{7};
    return *reinterpret_cast<vc::platform::sharedQueueSlot*>(static_cast<unsigned char*>(raw->address()) +
                                                             sizeof header + index * stride);
  }
  // The queue still carries messages both ways afterwards.
  void stillWorks() {
    ASSERT_TRUE(host->send(bridge::commandMessage(bridge::cmdMarker)));
    auto m = q->receive(5s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, bridge::kindCommand);
    EXPECT_EQ(m->id, bridge::cmdMarker);
  }
  names n;
  std::string name;
  std::unique_ptr<bridge::bridgeQueue> q;
  std::unique_ptr<bridge::bridgeQueue> host;  // opened before the damage
  std::unique_ptr<vc::platform::sharedMemory> raw;
  vc::platform::sharedQueueHeader& header;
};

// Counts, indexes and lengths written over with huge values are checked against the queue's own
// limits before any copy: nothing is read past a slot or written past the receive buffer (the
// AddressSanitizer build sees the buffer), the damaged messages are dropped, and the queue goes on.
TEST(extioQueueDamage, hugeCountsIndexesAndLengthsAreNeverUsed) {
  struct damageCase {
    const char* what;
    void (*damage)(tamperedQueue&);
  };
  const damageCase cases[] = {
      {"count", [](tamperedQueue& t) { t.header.count = 0xFFFFFFFF; }},
      {"count one past", [](tamperedQueue& t) { t.header.count = 101; }},
      {"head", [](tamperedQueue& t) { t.header.head = 0x7FFFFFFF; }},
      {"length", [](tamperedQueue& t) { t.slot(0).length = 0xFFFFFFFF; }},
      {"length one past", [](tamperedQueue& t) { t.slot(0).length = 173; }},
      {"limits", [](tamperedQueue& t) {
         // Raising the limits stored in the header makes a length of 100000 look valid, so only
         // limits kept outside the shared memory can still reject it.
         t.header.maxMessages = 0xFFFFFFFF;
         t.header.maxMessageBytes = 0xFFFFFFFF;
         t.slot(0).length = 100000;
       }},
      {"everything", [](tamperedQueue& t) { std::memset(&t.header, 0xFF, sizeof t.header); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tamperedQueue t(c.what);
    // One proper message goes in first, so that the damage to slot 0 hits a message waiting to be
    // read.
    ASSERT_TRUE(t.host->send(bridge::settingEntry(1, "Gain", "12")));
    c.damage(t);
    // The fill with 0xFF also overwrote the lock owner. Clearing it keeps this case about counts
    // and indexes; locks have their own test.
    if (std::strcmp(c.what, "everything") == 0) t.header.lockOwner = 0;
    // Both outcomes are allowed: a damaged length loses the message, while a count that is too
    // large can still lead to the good one in slot 0.
    const auto m = t.q->receive(300ms);
    if (m) {
      EXPECT_EQ(m->kind, bridge::kindSettingEntry);  // what a count too large still finds
    }
    // Empties the queue so that the next receive gets the marker sent by stillWorks and not a
    // leftover.
    while (t.q->receive(1ms)) {
    }
    t.stillWorks();
  }
}

// A lock left by a thread that no longer exists is taken over at once; one held by a living
// holder of another user (process 1 here) bounds the receive and the send by their deadlines.
TEST(extioQueueDamage, aDeadHoldersLockIsTakenOverAndALiveOnesIsWaitedForOnlyUntilTheDeadline) {
  tamperedQueue t("Lock");
  auto& host = t.host;
  ASSERT_TRUE(host->send(bridge::commandMessage(bridge::cmdMarker)));
  int32_t gone = 0;
  // After the join the thread has ended, so its id stands for a holder that can no longer release
  // the lock.
  std::thread([&] { gone = static_cast<int32_t>(::gettid()); }).join();
  t.header.lockOwner = gone;
  ASSERT_TRUE(t.q->receive(5s));

  t.header.lockOwner = 1;
  // The queue is empty here, so the refusal comes from the lock and not from a lack of room.
  EXPECT_FALSE(host->send(bridge::commandMessage(bridge::cmdMarker)));
  EXPECT_FALSE(t.q->receive(200ms));
  t.header.lockOwner = 0;
  t.stillWorks();
}

// ---- Keys ----

TEST(extioKeys, aKeyIsAPlainFileNameThatLeavesRoomForTheSuffix) {
  struct keyCase {
    std::string key;
    bool valid;
  };
  // The longer suffix has four characters: 251 + 4 = 255, the usual limit of a Linux file name,
  // while 252 + 4 is one too many. The last key is given its length, 11, so that the NUL inside it
  // is kept.
  const keyCase cases[] = {
      {"ExtIO_Test.dll", true},
      {"ExtIO_RTL.v2.dll", true},
      {"extio_x.dll.bak", true},
      {std::string(251, 'k'), true},
      {std::string(252, 'k'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../ExtIO_Test.dll", false},
      {"sub/ExtIO_Test.dll", false},
      {"ExtIO\\Test.dll", false},
      {std::string("ExtIO_\0.dll", 11), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::validDriverKey(c.key), c.valid) << c.key;
  EXPECT_EQ(bridge::queueToLibraryName("K"), "Kmq");
  EXPECT_EQ(bridge::queueToHostName("K"), "Kmqdr");
}

}  // namespace
