#pragma once
// The backend supervisor: makes the per-run UI token, picks the loopback port, finds and
// starts the backend server, waits for its health answer, keeps it pinged from a detached
// thread, and terminates it when the record is released.
//
// Threads and lifetimes:
// - `ServerManager::start` runs once, on the main thread, before the framework exists.
// - `token` and `port` never change after `start` returns: any thread reads them without a
//   lock (the command bridge does).
// - `child` is referenced by the record alone; its lock is taken only by `stop`.
// - The keep-alive thread holds a copy of the port and nothing else; it lives until the
//   process ends and cannot be stopped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/result.h"
#include "sys/env.h"
#include "sys/process.h"

namespace lumora::server {

// --- Constants ----------------------------------------------------------------------------
inline constexpr std::size_t TOKEN_LENGTH = 48;
inline constexpr std::uint16_t FALLBACK_PORT = 18233;
inline constexpr std::chrono::milliseconds HEALTH_TIMEOUT = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds HEALTH_POLL_INTERVAL{250};
// The Windows process-creation flag of every start attempt, CREATE_NO_WINDOW (POSIX has no
// console windows to suppress and ignores it). Not named after the flag: <windows.h> defines
// that name as a macro, which would rewrite a constant of the same name.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{600};
inline constexpr std::size_t PROBE_READ_BUFFER = 64;
inline constexpr std::chrono::milliseconds KEEPALIVE_INTERVAL = std::chrono::seconds(4);

// The logging target of every record of the supervisor.
inline constexpr const char* LOG_TARGET = "lumora_lib::server";
// The environment variable that carries the UI token to the backend.
inline constexpr const char* TOKEN_ENV = "LUMORA_UI_TOKEN";
// The backend's module, run under an interpreter (the platform names its files: sys/platform.h).
inline constexpr const char* BACKEND_MODULE = "lumora.cli";

// --- Records ------------------------------------------------------------------------------

// The started backend, or nothing; shared with nobody but the record.
struct BackendChild {
  std::mutex lock;
  std::optional<sys::Child> process;  // guarded by lock
};

// One entry of the backend search list.
struct BackendCandidate {
  std::filesystem::path program;
  std::vector<std::string> args;

  bool operator==(const BackendCandidate&) const = default;
};

// Where a bare program name (no folder part) is looked for: the shell's own folder, the
// system's folders on Windows, then each absolute folder of PATH; never the working directory.
struct ProgramSearch {
  std::optional<std::filesystem::path> exe_dir;  // nothing, or a non-empty folder
  std::string path_var;

  std::vector<std::filesystem::path> folders() const;
};

// The inputs of `start`, so that its steps can run against a made-up world in tests.
// `StartOptions::current()` is the real one, which `start()` uses.
struct StartOptions {
  // Where the port comes from.
  std::function<fw::Result<std::uint16_t>()> free_port;
  // The running executable (candidate 1, and the first folder of the bare-name search).
  std::optional<std::filesystem::path> exe_path;
  // Reads LOCALAPPDATA (on Linux also XDG_DATA_HOME, HOME) for candidate 2 and PATH for the
  // bare-name search. The
  // child's own environment is always the shell's real one plus the token.
  sys::EnvGetter env;
  std::chrono::milliseconds health_timeout = HEALTH_TIMEOUT;
  std::chrono::milliseconds keepalive_interval = KEEPALIVE_INTERVAL;

  static StartOptions current();
};

class ServerManager {
 public:
  std::string token;
  std::uint16_t port = FALLBACK_PORT;
  std::shared_ptr<BackendChild> child;

  ServerManager() = default;
  ServerManager(std::string ui_token, std::uint16_t backend_port, std::shared_ptr<BackendChild> cell = nullptr)
      : token(std::move(ui_token)), port(backend_port), child(std::move(cell)) {}
  // A moved-from record holds no cell, so its release does nothing.
  ServerManager(ServerManager&& other) noexcept = default;
  ServerManager& operator=(ServerManager&& other) noexcept;
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;
  // The release: stop, then the token and the cell go.
  ~ServerManager();

  // Start-up with the real inputs: blocks for the search and the health wait (at most
  // about 17 s). Ends the process (status 101) if the keep-alive thread cannot be created.
  static ServerManager start();
  static ServerManager start(const StartOptions& options);

  // Terminates the backend in the cell, if any, and lets go of its handle
  // without waiting for it. Runs from the release; a second call finds the slot empty.
  void stop();
};

// --- The steps of start, usable on their own ---------------------------------------------

// The token: TOKEN_LENGTH characters from A-Z a-z 0-9, each the top 6 bits of a fresh 32-bit
// word from the system's secure source (62 and 63 are drawn again).
std::string generate_token();
// The same with a given source of words (for tests of the selection rule).
std::string generate_token(const std::function<std::uint32_t()>& next_word);

// The port: a free loopback port from `free_port`, or FALLBACK_PORT when it fails (no record).
std::uint16_t allocate_port(const std::function<fw::Result<std::uint16_t>()>& free_port);
std::uint16_t allocate_port();

// The candidates: the whole candidate list, in order. On Windows:
//  1 <exe folder>\lumora-server.exe                   when the exe path has a parent folder
//  2 %LOCALAPPDATA%\lumora\runtime\lumora-server.exe  when set, non-empty and valid Unicode
//  3 ..\.venv\Scripts\python.exe  with "-m", "lumora.cli" first
//  4 python                      with "-m", "lumora.cli" first
// On Linux: 1 <exe folder>/lumora-server; 2 under $LOCALAPPDATA, else $XDG_DATA_HOME when
// absolute, else $HOME/.local/share when HOME is absolute; 3 ../.venv/bin/python; 4 python3.
// Each with "serve-ui", "--port", P.
std::vector<BackendCandidate> backend_candidates(std::uint16_t port,
                                                 const std::optional<std::filesystem::path>& exe_path,
                                                 const sys::EnvGetter& env);

// Starting the backend: tries the entries in order (those whose program exists, and the
// bare interpreter name), with the shell's environment plus LUMORA_UI_TOKEN=token; the first that
// starts wins and the rest stay untried. Writes its start-up records.
std::optional<sys::Child> spawn_backend(const std::vector<BackendCandidate>& candidates, const std::string& token,
                                        const ProgramSearch& search);

// The health wait: probes "/api/health" until it is answered (true) or `timeout` has
// passed (false), pausing `poll` after each unanswered probe. Writes the ready or the warning record.
bool wait_for_health(std::uint16_t port, std::chrono::milliseconds timeout = HEALTH_TIMEOUT,
                     std::chrono::milliseconds poll = HEALTH_POLL_INTERVAL);

// The keep-alive thread: creates it detached; ends the process with status 101 and the
// message on standard error if it cannot be created.
void start_keepalive_thread(std::uint16_t port, std::chrono::milliseconds interval = KEEPALIVE_INTERVAL);

// The exact request text of a probe.
std::string probe_request(std::uint16_t port, std::string_view path);

// One GET on a fresh connection to 127.0.0.1:port with the 600 ms limits; true when at
// least one byte came back. Never logs, never throws.
bool probe_backend(std::uint16_t port, std::string_view path);

// The keep-alive thread's body: forever, sleep `interval`, then probe "/api/ping" and
// ignore the answer.
[[noreturn]] void keepalive_loop(std::uint16_t port, std::chrono::milliseconds interval = KEEPALIVE_INTERVAL);

}  // namespace lumora::server
