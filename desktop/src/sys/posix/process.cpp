#include "sys/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "lumora/framework/os_error.h"

namespace lumora::sys {

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() = default;

fw::Result<> Child::kill() {
  if (pid_ <= 0) return fw::fail("no process");
  if (reaped_) return fw::fail(fw::os_error_text(ESRCH));
  if (::kill(pid_, SIGKILL) != 0) return fw::fail(fw::os_error_text(errno));
  return fw::success();
}

std::optional<int> Child::try_wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    return status;
  }
  return std::nullopt;
}

namespace {

// RAII for the two posix_spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

fw::Result<Child> spawn(const SpawnRequest& request) {
  SpawnSetup s;
  int err = posix_spawn_file_actions_init(&s.actions);
  if (err != 0) return fw::fail(fw::os_error_text(err));
  s.have_actions = true;
  // Only stdio crosses over; descriptors the shell opened without O_CLOEXEC (by a library,
  // say) must not leak into the backend.
  err = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (err != 0) return fw::fail(fw::os_error_text(err));

  err = posix_spawnattr_init(&s.attr);
  if (err != 0) return fw::fail(fw::os_error_text(err));
  s.have_attr = true;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // An ignored SIGPIPE or a blocked signal of the shell would otherwise survive the exec.
  err = posix_spawnattr_setsigmask(&s.attr, &empty);
  if (err == 0) err = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (err == 0) err = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err != 0) return fw::fail(fw::os_error_text(err));

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.arg0.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.env.size() + 1);
  for (const auto& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // glibc's posix_spawn reports a failed exec (not found, a folder, not executable) as its
  // result, so a Child is only made for a program that really runs.
  pid_t pid = -1;
  err = posix_spawn(&pid, request.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (err != 0) return fw::fail(fw::os_error_text(err));
  return Child(pid);
}

}  // namespace lumora::sys
