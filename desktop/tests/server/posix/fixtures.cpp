// The child-process side of the fixtures on POSIX: pids, signals and wait statuses.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "server/fixtures.h"

namespace lumora::test {

// --- Child processes ----------------------------------------------------------------------

ChildGuard::ChildGuard(int pid) : pid_(pid) {}

// A pid stays ours until it is collected; once something else collected it (the supervisor's
// stop, or the test), it may be reused, so it is killed only while waitid still finds it.
ChildGuard::~ChildGuard() {
  if (pid_ <= 0) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  ::kill(pid_, SIGKILL);
  (void)wait_exit(pid_, 3s);
}

ExitSeen wait_exit(int pid, std::chrono::milliseconds limit) {
  ExitSeen seen;
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      seen.ended = true;
      seen.status = status;
      return seen;
    }
    if (r < 0 && errno == ECHILD) {
      seen.ended = true;
      seen.reaped_elsewhere = true;
      return seen;
    }
    if (Clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(5ms);
  }
}

InterpreterSearchLock::InterpreterSearchLock() = default;
InterpreterSearchLock::~InterpreterSearchLock() = default;

bool ended_by_kill(const ExitSeen& seen) { return WIFSIGNALED(seen.status) && WTERMSIG(seen.status) == SIGKILL; }

bool ended_by_itself(const ExitSeen& seen) { return WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0; }

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool wait_ended_no_reap(int pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

fs::path fake_backend() { return fs::path(LUMORA_HELPERS_DIR) / "fake_backend"; }

void link_fake_backend(const fs::path& where) {
  fs::create_directories(where.parent_path());
  fs::create_symlink(fake_backend(), where);
}

}  // namespace lumora::test
