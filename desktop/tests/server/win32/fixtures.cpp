// The child-process side of the fixtures on Windows: process handles and exit codes.
#include "server/fixtures.h"

#include <windows.h>

namespace lumora::test {

namespace {

// A handle for waiting on and terminating the process; null when it no longer exists.
HANDLE open_process(int pid, DWORD access) {
  return OpenProcess(access | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
}

}  // namespace

// The handle is taken now, while the process is held elsewhere too: opened by its pid at the
// end instead, after its last handle closed, the pid may already be another process's (Wine
// hands a freed id out again after a few hundred new processes and threads, which the test
// programs running beside this one in the prefix soon make), and the guard would terminate it.
ChildGuard::ChildGuard(int pid) : pid_(pid) {
  if (pid_ > 0) handle_ = open_process(pid_, PROCESS_TERMINATE);
}

ChildGuard::~ChildGuard() {
  if (handle_ == nullptr) return;
  HANDLE h = static_cast<HANDLE>(handle_);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 3000);
  CloseHandle(h);
}

ExitSeen wait_exit(int pid, std::chrono::milliseconds limit) {
  ExitSeen seen;
  HANDLE h = open_process(pid, 0);
  if (h == nullptr) {
    // Gone and its last handle closed: nothing to collect any more.
    seen.ended = true;
    seen.reaped_elsewhere = true;
    return seen;
  }
  if (WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    seen.ended = true;
    seen.status = static_cast<int>(code);
  }
  CloseHandle(h);
  return seen;
}

// A named mutex: seen by every process of the Wine prefix, and given to the next waiter
// should its holder die.
InterpreterSearchLock::InterpreterSearchLock()
    : handle_(CreateMutexW(nullptr, FALSE, L"Local\\lumora-tests-interpreter-search")) {
  if (handle_ != nullptr) WaitForSingleObject(handle_, INFINITE);
}

InterpreterSearchLock::~InterpreterSearchLock() {
  if (handle_ == nullptr) return;
  ReleaseMutex(handle_);
  CloseHandle(handle_);
}

// TerminateProcess is given exit code 1 (sys::Child::kill).
bool ended_by_kill(const ExitSeen& seen) { return seen.status == 1; }

bool ended_by_itself(const ExitSeen& seen) { return seen.status == 0; }

bool process_exists(int pid) {
  HANDLE h = open_process(pid, 0);
  if (h == nullptr) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

bool wait_ended_no_reap(int pid, std::chrono::milliseconds limit) {
  HANDLE h = open_process(pid, 0);
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

fs::path fake_backend() { return fs::path(LUMORA_HELPERS_DIR) / "fake_backend.exe"; }

void link_fake_backend(const fs::path& where) {
  fs::create_directories(where.parent_path());
  fs::copy_file(fake_backend(), where, fs::copy_options::overwrite_existing);
}

}  // namespace lumora::test
