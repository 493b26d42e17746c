#pragma once
// Child processes: start one without a shell, and end it without waiting for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumora/framework/result.h"

namespace lumora::sys {

// A started child process. The handle only remembers the process id: letting go of it
// (destruction) neither terminates nor waits for the process, it keeps running.
//
// On POSIX an ended child stays a zombie until its parent collects its status; the id
// cannot be reused by another process before that, so kill() never hits a stranger as long
// as nobody else reaps our children (SIGCHLD not set to SIG_IGN).
class Child {
 public:
  explicit Child(int pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  int id() const { return pid_; }

  // Sends SIGKILL, the POSIX way to terminate at once. A child that has already ended is
  // no failure (the signal reaches its zombie).
  fw::Result<> kill();
  // Collects the child's status if it has ended, without blocking: the raw wait status, or
  // nothing while it runs (or when it was collected before / is not ours).
  std::optional<int> try_wait();

 private:
  int pid_ = -1;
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
};

// Starts the program with posix_spawn. The child gets the caller's working directory and
// its standard input, output and error; every other descriptor is closed in the child
// (whether or not it was opened close-on-exec), the signal mask is emptied and signal
// dispositions are reset to the defaults. Fails with the system's error text (e.g.
// "Permission denied (os error 13)" for a folder) when the program cannot be executed.
fw::Result<Child> spawn(const SpawnRequest& request);

}  // namespace lumora::sys
