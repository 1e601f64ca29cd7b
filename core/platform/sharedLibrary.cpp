/*
 * Wraps the dynamic loader and makes private copies of files. A copy first creates and checks the
 * target's folder, stops if the target already holds the same bytes, and otherwise fills a
 * temporary file that is renamed over the target. The copying helpers report failures by throwing,
 * while the loader wrappers are noexcept.
 */
#include "platform/sharedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace vc::platform {

namespace {

// Takes the reason from errno, so it has to be called before anything else can overwrite that.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class fileDescriptor {
 public:
  explicit fileDescriptor(int fd) : fd_(fd) {}
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;
  ~fileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor the caller has taken over.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// "a/b" gives "a", "/b" gives "/" and "b" gives "."; "/" and "." are their own parents, which ends
// the recursion in makePrivateFolders.
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes every missing folder of path, each readable and writable by this user only.
void makePrivateFolders(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return;
  if (errno != ENOENT) fail(path);
  const std::string parent = parentOf(path);
  if (parent != path) makePrivateFolders(parent);
  // Another process may create the folder between the stat and this call, so EEXIST is no failure.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(path);
}

// A folder another user can write could have the copy swapped under the loader.
void checkPrivateFolder(const std::string& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) fail(folder);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder + " is not a folder");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(folder + " belongs to another user");
  // Write access for group and others is removed rather than refused: mode 0775 becomes 0755.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(folder.c_str(), st.st_mode & 0755) != 0) fail(folder);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path);
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Fills the whole buffer unless the file ends first; returns the bytes read.
std::size_t readSome(int fd, char* data, std::size_t size, const std::string& path) {
  // sameContent relies on full buffers: reads that stopped short at different points would make
  // equal files look different.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool sameContent(const std::string& a, const std::string& b) {
  fileDescriptor fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.get() < 0) fail(a);
  fileDescriptor fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  // A target that cannot be opened, such as one not made yet, counts as different; an unreadable
  // source is an error.
  if (fb.get() < 0) return false;
  struct stat sa{}, sb{};
  if (::fstat(fa.get(), &sa) != 0) fail(a);
  if (::fstat(fb.get(), &sb) != 0) fail(b);
  if (!S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::vector<char> bufA(1 << 16), bufB(1 << 16);
  for (;;) {
    const std::size_t na = readSome(fa.get(), bufA.data(), bufA.size(), a);
    const std::size_t nb = readSome(fb.get(), bufB.data(), bufB.size(), b);
    if (na != nb || !std::equal(bufA.begin(), bufA.begin() + static_cast<std::ptrdiff_t>(na), bufB.begin())) return false;
    if (na == 0) return true;
  }
}

}  // namespace

void* openSharedLibrary(const std::string& path, std::string* error) noexcept {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* text = ::dlerror();
    // Storing the text may throw for lack of memory, which would end the program in a noexcept
    // function; the null result still reports the failure.
    try {
      *error = text ? text : "";
    } catch (...) {
    }
  }
  return library;
}

void* sharedLibrarySymbol(void* library, const char* name) noexcept {
  if (!library) return nullptr;
  return ::dlsym(library, name);
}

void closeSharedLibrary(void* library) noexcept {
  if (library) ::dlclose(library);
}

bool fileExists(const std::string& path) noexcept {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void makePrivateCopy(const std::string& source, const std::string& target) {
  const std::string folder = parentOf(target);
  makePrivateFolders(folder);
  checkPrivateFolder(folder);
  if (sameContent(source, target)) return;

  fileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail(source);
  // The temporary file sits beside the target because rename cannot cross file systems. mkostemp
  // writes the chosen name into this string, so later uses refer to the real file.
  std::string partial = target + ".XXXXXX";
  fileDescriptor out(::mkostemp(partial.data(), O_CLOEXEC));
  if (out.get() < 0) fail(partial);
  try {
    std::array<char, 1 << 16> buf;
    for (;;) {
      const std::size_t n = readSome(in.get(), buf.data(), buf.size(), source);
      if (n == 0) break;
      writeAll(out.get(), buf.data(), n, partial);
    }
    if (::fchmod(out.get(), 0700) != 0) fail(partial);
    // Closed by hand because close can still report a write error; released first so that the
    // destructor does not close it again.
    if (::close(out.release()) != 0) fail(partial);
    if (::rename(partial.c_str(), target.c_str()) != 0) fail(target);
  } catch (...) {
    ::unlink(partial.c_str());
    // The exception already carries its error number, so the unlink cannot disturb it.
    throw;
  }
}

}  // namespace vc::platform
