/*
 * Builds named blocks on boost.interprocess: creating makes the object, sizes it and maps it,
 * while opening maps it at whatever length it finds. Either way the result owns both the handle
 * and the mapping, and destroying it leaves the name in place. Removal goes by name and needs no
 * mapping; the ownership check asks POSIX directly, since it needs the object's file status.
 */
#include "platform/sharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace vc::platform {

namespace bip = boost::interprocess;

namespace {

// boost.interprocess keeps each named object as a POSIX shared-memory object of that name.
std::string posixName(const std::string& name) { return "/" + name; }

}  // namespace

struct sharedMemory::impl {
  bip::shared_memory_object shm;
  bip::mapped_region region;
};

sharedMemory::sharedMemory(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
sharedMemory::~sharedMemory() = default;

std::unique_ptr<sharedMemory> sharedMemory::create(const std::string& name, std::size_t bytes) {
  // Only the user who runs both programs may open the object.
  bip::permissions ownerOnly;
  ownerOnly.set_permissions(0600);
  auto i = std::make_unique<impl>();
  i->shm = bip::shared_memory_object(bip::create_only, name.c_str(), bip::read_write, ownerOnly);
  // A new object has length 0, and a region mapped without a size covers the length at that
  // moment, so sizing must come first.
  i->shm.truncate(static_cast<bip::offset_t>(bytes));
  i->region = bip::mapped_region(i->shm, bip::read_write);
  return std::unique_ptr<sharedMemory>(new sharedMemory(std::move(i)));
}

std::unique_ptr<sharedMemory> sharedMemory::open(const std::string& name) {
  auto i = std::make_unique<impl>();
  i->shm = bip::shared_memory_object(bip::open_only, name.c_str(), bip::read_write);
  i->region = bip::mapped_region(i->shm, bip::read_write);
  return std::unique_ptr<sharedMemory>(new sharedMemory(std::move(i)));
}

void* sharedMemory::address() const noexcept { return impl_->region.get_address(); }
std::size_t sharedMemory::size() const noexcept { return impl_->region.get_size(); }

bool removeSharedMemoryIfOurs(const std::string& name) {
  const int fd = ::shm_open(posixName(name).c_str(), O_RDONLY, 0);
  // A name that does not exist counts as success, so a caller can go on to create it; other
  // errors, such as EACCES, give false.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  ::close(fd);
  if (ours) bip::shared_memory_object::remove(name.c_str());
  return ours;
}

void removeSharedMemory(const std::string& name) noexcept { bip::shared_memory_object::remove(name.c_str()); }

}  // namespace vc::platform
