#include "platform/childProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace vc::platform {

// Shared by the object, the reaper and a pending kill, so whichever ends last frees it.
struct childProcess::state {
  pid_t pid = 0;
  std::mutex lock;
  std::condition_variable endedChanged;
  bool ended = false;  // set before the child is reaped, so its pid is never reused while false
};

namespace {

void reap(const std::shared_ptr<childProcess::state>& s) {
  // Waiting without reaping keeps the pid ours until ended is set: a kill that still sees ended
  // false can only reach this child.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> l(s->lock);
    s->ended = true;
  }
  s->endedChanged.notify_all();
  while (::waitpid(s->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

childProcess::childProcess(std::shared_ptr<state> s) : state_(std::move(s)) {}
childProcess::~childProcess() = default;

std::unique_ptr<childProcess> childProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Sockets and files of this process (the front end's) must not stay open in a child that
  // outlives them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  auto s = std::make_shared<state>();
  s->pid = pid;
  std::thread(reap, s).detach();
  return std::unique_ptr<childProcess>(new childProcess(std::move(s)));
}

int childProcess::pid() const noexcept { return state_->pid; }

void childProcess::endAfter(std::chrono::milliseconds grace) {
  std::thread([s = state_, grace] {
    std::unique_lock<std::mutex> l(s->lock);
    if (!s->endedChanged.wait_for(l, grace, [&] { return s->ended; })) ::kill(s->pid, SIGKILL);
  }).detach();
}

bool startDetachedChild(const std::string& program, const std::vector<std::string>& arguments) {
  return childProcess::start(program, arguments) != nullptr;
}

}  // namespace vc::platform
