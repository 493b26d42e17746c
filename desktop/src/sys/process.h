#pragma once
// Child processes: start one without a shell, and end it without waiting for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumora/framework/result.h"

namespace lumora::sys {

// A started child process. Letting go of it (destruction) neither terminates nor waits for
// the process, it keeps running.
//
// On POSIX the handle is only the process id: an ended child stays a zombie until its
// parent collects its status, so the id cannot be reused by another process before that and
// kill() never hits a stranger as long as nobody else reaps our children (SIGCHLD not set to
// SIG_IGN). On Windows the handle is the process handle, which keeps the id from being reused
// until destruction closes it.
class Child {
 public:
  explicit Child(int pid, std::intptr_t handle = 0) : pid_(pid), handle_(handle) {}
  Child(Child&& other) noexcept : pid_(other.pid_), handle_(other.handle_), reaped_(other.reaped_) {
    other.pid_ = -1;
    other.handle_ = 0;
  }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int id() const { return pid_; }

  // Terminates at once: SIGKILL on POSIX, TerminateProcess with exit code 1 on Windows. A
  // child that has already ended is no failure (on POSIX the signal reaches its zombie).
  fw::Result<> kill();
  // Collects the child's status if it has ended, without blocking: the raw wait status (on
  // Windows the exit code), or nothing while it runs (or when it was collected before / is
  // not ours).
  std::optional<int> try_wait();

 private:
  int pid_ = -1;
  std::intptr_t handle_ = 0;  // Windows: the process handle; POSIX: unused
  bool reaped_ = false;
};

struct SpawnRequest {
  // The file executed, used as it is: no search; a relative path is taken against the
  // working directory.
  std::filesystem::path program;
  // argv[0] and the arguments after it, each passed as one argument.
  std::string arg0;
  std::vector<std::string> args;
  // The child's whole environment, "NAME=value" entries.
  std::vector<std::string> env;
  // Windows process-creation flags (CREATE_NO_WINDOW, ...); POSIX has none and ignores them.
  std::uint32_t creation_flags = 0;
};

// Starts the program (posix_spawn; on Windows CreateProcessW with the creation flags and the
// arguments quoted by the standard rules). The child gets the caller's working directory and
// its standard input, output and error; every other descriptor (handle) stays out of the
// child, whether or not it was opened inheritable. On POSIX the signal mask is emptied and
// signal dispositions are reset to the defaults. Fails with the system's error text (e.g.
// "Permission denied (os error 13)" for a folder) when the program cannot be executed.
fw::Result<Child> spawn(const SpawnRequest& request);

}  // namespace lumora::sys
