#include "radios/extio/extioBridge.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace vc::extio {

namespace bip = boost::interprocess;

namespace {

// Only the user who runs both programs may open the objects.
bip::permissions ownerOnly() {
  bip::permissions p;
  p.set_permissions(0600);
  return p;
}

// boost.interprocess keeps each named object as a POSIX shared-memory object of that name.
std::string posixName(const std::string& name) { return "/" + name; }

void copyBounded(char* field, std::size_t fieldSize, std::string_view text) {
  const std::size_t n = std::min(text.size(), fieldSize - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

void initialiseHeader(driverSharedBlock& b) noexcept {
  std::memset(&b, 0, headerBytes);
  storeShared(b.lockSem, 1);
  storeShared(b.freeSem, ringSlots);
  storeShared(b.filledSem, 0);
  storeShared<uint8_t>(b.running, 1);
  storeShared(b.sampleType, sampleInt16);
  storeShared(b.blockSize, 0);
  storeShared(b.sampleRate, 0);
  storeShared<int64_t>(b.loFrequency, 50'000'000);
  storeShared<uint8_t>(b.reserved2, 1);
}

bool semWait(int32_t& count, std::chrono::steady_clock::time_point deadline) noexcept {
  std::atomic_ref<int32_t> c(count);
  // A hand-over normally comes within microseconds, so the first tries only yield; a side that
  // waits for a slow driver or an idle peer then sleeps, each step twice as long as the one
  // before, up to 10 ms. A stream keeps the steps short, since its next block comes soon; only a
  // side left waiting for tens of milliseconds reaches the longest step, some 130 wake-ups a
  // second while idle.
  constexpr int yieldingTries = 50;
  constexpr auto firstSleep = std::chrono::microseconds(50);
  constexpr auto longestSleep = std::chrono::microseconds(10000);
  for (int attempt = 0;; ++attempt) {
    int32_t v = c.load(std::memory_order_acquire);
    while (v > 0) {
      if (c.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (attempt < yieldingTries) {
      std::this_thread::yield();
    } else {
      const int doublings = std::min(attempt - yieldingTries, 8);
      const auto step = std::min<std::chrono::microseconds>(firstSleep * (1 << doublings), longestSleep);
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
  }
}

void semPost(int32_t& count) noexcept { std::atomic_ref<int32_t>(count).fetch_add(1, std::memory_order_acq_rel); }

// ---- Messages ----

driverMessage commandMessage(int32_t id) {
  driverMessage m{};
  m.kind = kindCommand;
  m.id = id;
  return m;
}

driverMessage settingEntry(int32_t index, std::string_view description, std::string_view value) {
  driverMessage m{};
  m.kind = kindSettingEntry;
  m.id = index;
  copyBounded(m.name, sizeof m.name, description);
  copyBounded(m.text, sizeof m.text, value);
  return m;
}

driverMessage setSettingMessage(int32_t index, std::string_view value) {
  driverMessage m{};
  m.kind = kindSetSetting;
  m.id = index;
  copyBounded(m.name, sizeof m.name, value);
  return m;
}

std::string nameText(const driverMessage& m) { return std::string(m.name, strnlen(m.name, sizeof m.name)); }
std::string textText(const driverMessage& m) { return std::string(m.text, strnlen(m.text, sizeof m.text)); }

// ---- Names ----

bool validDriverKey(std::string_view key) {
  constexpr std::size_t longestFileName = 255;
  if (key.empty() || key == "." || key == "..") return false;
  if (key.size() + std::string_view("mqdr").size() > longestFileName) return false;
  return key.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string queueToLibraryName(std::string_view key) { return std::string(key) + "mq"; }
std::string queueToHostName(std::string_view key) { return std::string(key) + "mqdr"; }

bool removeIfOurs(const std::string& name) {
  const int fd = ::shm_open(posixName(name).c_str(), O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  ::close(fd);
  if (ours) bip::shared_memory_object::remove(name.c_str());
  return ours;
}

void removeShared(const std::string& name) noexcept { bip::shared_memory_object::remove(name.c_str()); }

// ---- Objects ----

struct sharedBlockMapping::impl {
  bip::shared_memory_object shm;
  bip::mapped_region region;
};

sharedBlockMapping::sharedBlockMapping(std::unique_ptr<impl> i)
    : impl_(std::move(i)), block_(static_cast<driverSharedBlock*>(impl_->region.get_address())) {}

sharedBlockMapping::~sharedBlockMapping() = default;

std::unique_ptr<sharedBlockMapping> sharedBlockMapping::create(const std::string& key) {
  auto i = std::make_unique<impl>();
  i->shm = bip::shared_memory_object(bip::create_only, key.c_str(), bip::read_write, ownerOnly());
  i->shm.truncate(static_cast<bip::offset_t>(sharedBlockBytes));
  i->region = bip::mapped_region(i->shm, bip::read_write);
  std::unique_ptr<sharedBlockMapping> m(new sharedBlockMapping(std::move(i)));
  initialiseHeader(m->block());
  return m;
}

std::unique_ptr<sharedBlockMapping> sharedBlockMapping::open(const std::string& key) {
  auto i = std::make_unique<impl>();
  i->shm = bip::shared_memory_object(bip::open_only, key.c_str(), bip::read_write);
  i->region = bip::mapped_region(i->shm, bip::read_write);
  // A shorter object would put the ring past the end of the mapping.
  if (i->region.get_size() < sharedBlockBytes) throw std::runtime_error("shared block " + key + " is too small");
  return std::unique_ptr<sharedBlockMapping>(new sharedBlockMapping(std::move(i)));
}

struct bridgeQueue::impl {
  // boost 1.74's queue cannot be moved, so it is made in place.
  template <class... Args>
  explicit impl(Args&&... args) : queue(std::forward<Args>(args)...) {}
  bip::message_queue queue;
};

bridgeQueue::bridgeQueue(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
bridgeQueue::~bridgeQueue() = default;

std::unique_ptr<bridgeQueue> bridgeQueue::create(const std::string& name) {
  return std::unique_ptr<bridgeQueue>(new bridgeQueue(
      std::make_unique<impl>(bip::create_only, name.c_str(), maxQueuedMessages, maxMessageBytes, ownerOnly())));
}

std::unique_ptr<bridgeQueue> bridgeQueue::open(const std::string& name) {
  auto q = std::unique_ptr<bridgeQueue>(
      new bridgeQueue(std::make_unique<impl>(bip::open_only, name.c_str())));
  // A queue made for other records would refuse our 172-byte receive buffer or hand us partial ones.
  if (q->impl_->queue.get_max_msg_size() != maxMessageBytes)
    throw std::runtime_error("queue " + name + " carries other messages");
  return q;
}

bool bridgeQueue::send(const driverMessage& m) {
  const std::size_t n = messageLength(m.kind);
  return impl_->queue.try_send(&m, n ? n : maxMessageBytes, 1);
}

std::optional<driverMessage> bridgeQueue::receive(std::chrono::milliseconds timeout) {
  const auto deadline =
      boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(timeout.count());
  for (;;) {
    driverMessage m{};
    bip::message_queue::size_type received = 0;
    unsigned priority = 0;
    if (!impl_->queue.timed_receive(&m, sizeof m, received, priority, deadline)) return std::nullopt;
    const std::size_t needed = messageLength(m.kind);
    if (received >= offsetof(driverMessage, name) && received >= needed) {
      std::memset(reinterpret_cast<char*>(&m) + received, 0, sizeof m - received);
      return m;
    }
  }
}

}  // namespace vc::extio
