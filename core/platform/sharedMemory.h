// Named shared memory between two processes of one user. Each named object (a block here, a
// queue in sharedMessageQueue.h) is a POSIX shared-memory object of its name. Failures to create
// or open are exceptions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vc::platform {

// A named block mapped read-write. Unmaps on destruction; removing the name is the creator's
// business (removeSharedMemory).
class sharedMemory {
 public:
  // Creates the object, which must not exist yet, readable and writable by its owner only.
  static std::unique_ptr<sharedMemory> create(const std::string& name, std::size_t bytes);
  // Opens an existing object at the size it has.
  static std::unique_ptr<sharedMemory> open(const std::string& name);
  ~sharedMemory();
  sharedMemory(const sharedMemory&) = delete;
  sharedMemory& operator=(const sharedMemory&) = delete;

  void* address() const noexcept;
  std::size_t size() const noexcept;

 private:
  struct impl;
  explicit sharedMemory(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

// For blocks and queues alike: removes the named object when it does not exist or belongs to
// this user; false when it belongs to someone else (and so is left alone).
bool removeSharedMemoryIfOurs(const std::string& name);
// Removes the named object unconditionally.
void removeSharedMemory(const std::string& name) noexcept;

}  // namespace vc::platform
