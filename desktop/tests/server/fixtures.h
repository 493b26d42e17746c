#pragma once
// Fixtures of the supervisor's tests: small loopback servers on threads, child processes,
// the fake backend (tests/helpers/fake_backend.cpp) and its records, and the texts the
// supervisor logs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumora/framework/result.h"
#include "server/server_manager.h"
#include "support/loopback.h"
#include "support/scoped.h"
#include "sys/env.h"
#include "sys/process.h"

namespace lumora::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The time from t0 to t (by default: now).
std::chrono::milliseconds since(Clock::time_point t0, Clock::time_point t = Clock::now());

// What a TestServer does with each connection.
enum class Reply {
  Ok200,              // reads the request, answers "HTTP/1.1 200 OK" with a body, waits for the close
  Error500,           // the same with "HTTP/1.1 500 Internal Server Error"
  Garbage,            // answers a few bytes that are no HTTP at all
  Long,               // answers 4 KiB in one send (more than the probe's 64-byte read)
  CloseAtOnce,        // closes right after accepting, reads nothing
  CloseAfterRequest,  // reads the request, then closes without sending anything
  Never,              // reads the request, sends nothing, waits until the client closes
};

struct Connection {
  Clock::time_point accepted;
  std::string request;         // every byte received from the client
  bool client_closed = false;  // the client closed (end of stream or reset) while we waited
};

// A loopback server on its own thread, handling one connection at a time.
class TestServer {
 public:
  // Port 0: the system chooses. `listening()` tells whether the bind worked.
  explicit TestServer(Reply reply, std::uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool listening() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // The connections handled so far (a connection counts once the server is done with it).
  std::vector<Connection> connections() const;
  // Waits until at least n connections were handled; false when `limit` passed first.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void run();
  void handle(Socket fd);

  Reply reply_;
  Socket fd_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// Kills (SIGKILL; on Windows TerminateProcess) and reaps a child process at the end of the
// scope, if it still exists. It holds on to that process from the start: on Windows a handle,
// which also keeps the pid from going to another process while the guard lives, so the
// pid-taking helpers below name this process in its scope; on POSIX the pid is killed only
// while it is still our child, never after something else collected it and it may be reused.
// Construct it while the process is known to exist (a record still holds it).
class ChildGuard {
 public:
  explicit ChildGuard(int pid);
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  int pid_;
  void* handle_ = nullptr;  // Windows: the process, held for the guard's life
};

// How a child ended, as the test (its parent) sees it.
struct ExitSeen {
  bool ended = false;            // it ended within the limit
  bool reaped_elsewhere = false; // waitpid said ECHILD: it was collected before (by stop)
  int status = 0;                // the raw wait status (Windows: the exit code) when we collected it ourselves
};
ExitSeen wait_exit(int pid, std::chrono::milliseconds limit);
// Whether a status we collected is that of a child the supervisor terminated (POSIX: SIGKILL;
// Windows: exit code 1), and whether it is that of a child that ended by itself with 0.
bool ended_by_kill(const ExitSeen& seen);
bool ended_by_itself(const ExitSeen& seen);
// Whether the process exists (running or a zombie not yet collected).
bool process_exists(int pid);
// Whether the process has ended, without collecting it (waitid with WNOWAIT).
bool wait_ended_no_reap(int pid, std::chrono::milliseconds limit);

// Held by a test while the supervisor looks for the bare interpreter, and by one that puts
// an interpreter where every search on the machine sees it (on Windows: the system folders of
// the Wine prefix), so that no two of them run at once, even in separate test processes.
// POSIX tests never place one outside their own folders: there it holds nothing.
class InterpreterSearchLock {
 public:
  InterpreterSearchLock();
  ~InterpreterSearchLock();
  InterpreterSearchLock(const InterpreterSearchLock&) = delete;
  InterpreterSearchLock& operator=(const InterpreterSearchLock&) = delete;

 private:
  void* handle_ = nullptr;
};

// One run of the fake backend, read from its record file.
struct FakeRun {
  int pid = 0;
  std::vector<std::string> argv;
  std::optional<std::string> token;
  std::optional<std::string> mark;
  std::string cwd;
  std::vector<long long> fds;  // descriptors (Windows: handles) it was given beyond stdio
  std::optional<bool> console_window;  // Windows: whether it has a console window
};
std::vector<FakeRun> read_runs(const fs::path& record);
// Waits until the record holds at least n complete runs.
std::vector<FakeRun> wait_runs(const fs::path& record, std::size_t n, std::chrono::milliseconds limit = 3s);

// The fake backend executable, and a symbolic link to it at `where` (on Windows a copy: a
// link there needs a privilege).
fs::path fake_backend();
void link_fake_backend(const fs::path& where);
// Starts `program` (argv[0] its path, no arguments) with the shell's environment plus
// FAKE_BACKEND_MODE=`mode`: by default "sleep", so that the fake backend just waits to be
// killed; "exit" ends it at once.
fw::Result<sys::Child> spawn_fake(const fs::path& program = fake_backend(), const std::string& mode = "sleep");

// A temporary folder whose record.txt the fake backend writes its runs to, with the fake's
// mode set; both environment variables hold for the scope. Each test links the fake where
// it wants it.
class FakeBackendRoot {
 public:
  explicit FakeBackendRoot(const std::string& mode = "sleep");

  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const fs::path& p) const { return dir_ / p; }
  fs::path record() const { return dir_ / "record.txt"; }

 private:
  TempDir dir_;
  ScopedEnv record_;
  ScopedEnv mode_;
};

// A file with the given text and permission bits.
void write_file(const fs::path& where, const std::string& text, fs::perms perms = fs::perms::owner_all);

// An environment getter over a fixed table.
sys::EnvGetter env_of(std::map<std::string, std::string> vars);

// --- Tokens --------------------------------------------------------------------------------

// A-Z, a-z, 0-9.
bool in_token_alphabet(char c);
// TOKEN_LENGTH characters of that alphabet.
bool token_ok(const std::string& token);

// --- What the supervisor logs ----------------------------------------------------------------

inline const std::string kNoneFound = "未找到可用的 pellor 后端可执行文件";
inline const std::string kWarning = "lumora 后端服务未在 15 秒内响应 health，继续启动前端";
// The error texts of a failed start.
inline const std::string kEnoent = "No such file or directory (os error 2)";
inline const std::string kEacces = "Permission denied (os error 13)";
inline const std::string kEnoexec = "Exec format error (os error 8)";

std::string started(const std::string& pid);
inline std::string started(int pid) { return started(std::to_string(pid)); }
inline const std::string kStarted = started("*");  // "*" stands for the real pid
std::string ready(std::uint16_t port);
std::string tried(const server::BackendCandidate& c);
std::string failed(const server::BackendCandidate& c, const std::string& error);

}  // namespace lumora::test
