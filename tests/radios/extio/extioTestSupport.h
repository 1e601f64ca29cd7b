// What the ExtIO tests share: a temporary Documents tree holding test drivers, the host program
// run as a child with its output in files, and the names of the drivers' call logs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

extern char** environ;

namespace vc::extio_test {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class tempTree {
 public:
  explicit tempTree(const std::string& tag) {
    std::string pattern = "/tmp/vestacore_extio_" + tag + "_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
  }
  ~tempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  tempTree(const tempTree&) = delete;
  tempTree& operator=(const tempTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// <root>/Documents with the host's driver folder inside.
struct documentsTree {
  explicit documentsTree(const std::string& tag) : tree(tag) {
    documents = tree.root() / "Documents";
    driverFolder = documents / "VestaRig" / "ExtIO_64bit";
    fs::create_directories(driverFolder);
  }
  // Copies a built test driver into the folder under the given name.
  void addDriver(const std::string& built, const std::string& as) const {
    fs::copy_file(fs::path(EXTIO_DRIVER_DIR) / built, driverFolder / as, fs::copy_options::overwrite_existing);
  }
  void addFile(const std::string& name, const std::string& content) const {
    std::ofstream(driverFolder / name) << content;
  }
  tempTree tree;
  fs::path documents;
  fs::path driverFolder;
};

// A key no other test process uses at the same time, following the driver name rule.
// A program, written into folder, that gives the host the test's environment and runs it with
// the arguments it was given. The library hands its own environment to each host it starts, and
// a test must not change that environment once the library runs; the EXTIO_TEST_* settings that
// env does not name are removed. program is the host to run, the real one unless a test gives
// another.
inline std::string hostWithEnvironment(const fs::path& folder, const std::map<std::string, std::string>& env,
                                       const std::string& program = EXTIO_HOST_EXE) {
  static int serial = 0;
  const fs::path script = folder / ("host" + std::to_string(++serial) + ".sh");
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nunset EXTIO_TEST_BLOCK EXTIO_TEST_BLOCKS EXTIO_TEST_RATE EXTIO_TEST_AMPLITUDE EXTIO_TEST_PACE "
           "EXTIO_TEST_HANG EXTIO_TEST_MARK_END\n";
    for (const auto& [name, value] : env) out << "export " << name << "='" << value << "'\n";
    out << "exec '" << program << "' \"$@\"\n";
  }
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
  return script.string();
}

inline std::string uniqueKey(const std::string& tag) {
  static int serial = 0;
  return "ExtIO_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".dll";
}

// The host program as a child process with the given arguments and environment additions; its
// standard output and error go to files.
class hostProcess {
 public:
  hostProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const fs::path& outputFolder)
      : out_(outputFolder / "host.out"), err_(outputFolder / "host.err") {
    std::vector<std::string> argStore{EXTIO_HOST_EXE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envStore.push_back(entry);
    }
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, EXTIO_HOST_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn of the host failed");
  }
  ~hostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  hostProcess(const hostProcess&) = delete;
  hostProcess& operator=(const hostProcess&) = delete;

  // The exit code once the process has ended; empty when it is still running after the limit,
  // which only stops a hung test.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string output() const { return vc::test::readFile(out_.string()); }
  std::string errors() const { return vc::test::readFile(err_.string()); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
};

inline std::vector<std::string> lines(const std::string& text, const std::string& separator = "\n") {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p; (p = text.find(separator, start)) != std::string::npos; start = p + separator.size())
    out.push_back(text.substr(start, p - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace vc::extio_test
