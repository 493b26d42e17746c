#include "server/server_manager.h"

#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lumora/framework/fatal.h"
#include "lumora/framework/os_error.h"
#include "lumora/framework/secure_random.h"
#include "server/debug_form.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/net.h"
#include "sys/platform.h"

namespace lumora::server {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> server_log() {
  static const std::shared_ptr<spdlog::logger> logger = sys::logger(LOG_TARGET);
  return logger;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(kAlphabet.size() == 62);

// The folder of the executable when it has one ("/" has none, nor has a bare name).
std::optional<fs::path> exe_folder(const std::optional<fs::path>& exe_path) {
  if (!exe_path || !exe_path->has_relative_path()) return std::nullopt;
  fs::path dir = exe_path->parent_path();
  if (dir.empty()) return std::nullopt;
  return dir;
}

// Starts one candidate: a program with a folder part as it is, a bare name from the search.
fw::Result<sys::Child> start_candidate(const BackendCandidate& candidate, const std::vector<std::string>& env,
                                       const ProgramSearch& search) {
  fs::path executed = candidate.program;
  if (!sys::has_folder_part(candidate.program)) {
    auto found = sys::search_program(sys::path_to_utf8(candidate.program), search.folders());
    if (!found) return sys::program_not_found();
    executed = *found;
  }
  sys::SpawnRequest request;
  request.program = executed;
  // argv[0] names the file really executed, so an interpreter found by the search sees its
  // own location (Python derives sys.executable and a venv from it).
  request.arg0 = sys::path_to_utf8(executed);
  request.args = candidate.args;
  request.env = env;
  request.creation_flags = kCreateNoWindow;
  return sys::spawn(request);
}

}  // namespace

std::vector<fs::path> ProgramSearch::folders() const { return sys::program_search_folders(exe_dir, path_var); }

StartOptions StartOptions::current() {
  StartOptions options;
  options.free_port = &sys::free_loopback_port;
  options.exe_path = sys::current_exe();
  options.env = &sys::get_env;
  return options;
}

// --- The token ----------------------------------------------------------------------------

std::string generate_token(const std::function<std::uint32_t()>& next_word) {
  std::string token;
  token.reserve(TOKEN_LENGTH);
  while (token.size() < TOKEN_LENGTH) {
    std::uint32_t index = next_word() >> 26;  // the top 6 bits: 0..63
    if (index < kAlphabet.size()) token += kAlphabet[index];
  }
  return token;
}

std::string generate_token() {
  // Words are drawn from the OS a batch at a time; nothing of them outlives the call.
  std::array<std::uint32_t, 64> batch{};
  std::size_t next = batch.size();
  return generate_token([&]() -> std::uint32_t {
    if (next == batch.size()) {
      auto filled = fw::secure_random(batch.data(), sizeof batch);
      if (!filled) fw::fatal("the system's secure random source failed: " + filled.error().text);
      next = 0;
    }
    return batch[next++];
  });
}

// --- The port -----------------------------------------------------------------------------

std::uint16_t allocate_port(const std::function<fw::Result<std::uint16_t>()>& free_port) {
  if (!free_port) return FALLBACK_PORT;
  auto port = free_port();
  if (!port || port.value() == 0) return FALLBACK_PORT;  // the error is dropped, no record
  return port.value();
}

std::uint16_t allocate_port() { return allocate_port(&sys::free_loopback_port); }

// --- The candidates -----------------------------------------------------------------------

namespace {

// The candidate list for the executable's folder (see exe_folder).
std::vector<BackendCandidate> candidates_for(std::uint16_t port, const std::optional<fs::path>& exe_dir,
                                             const sys::EnvGetter& env) {
  const std::string p = std::to_string(port);
  const std::vector<std::string> exe_args = {"serve-ui", "--port", p};
  const std::vector<std::string> py_args = {"-m", BACKEND_MODULE, "serve-ui", "--port", p};
  std::vector<BackendCandidate> list;
  const fs::path exe_name = sys::path_from_utf8(sys::backend_exe_name());
  if (exe_dir) list.push_back({*exe_dir / exe_name, exe_args});
  if (auto data = env ? sys::user_runtime_base(env) : std::nullopt) {
    list.push_back({*data / "lumora" / "runtime" / exe_name, exe_args});
  }
  list.push_back({sys::venv_python(), py_args});
  list.push_back({sys::path_from_utf8(sys::python_name()), py_args});
  return list;
}

}  // namespace

std::vector<BackendCandidate> backend_candidates(std::uint16_t port, const std::optional<fs::path>& exe_path,
                                                 const sys::EnvGetter& env) {
  return candidates_for(port, exe_folder(exe_path), env);
}

// --- Starting the backend -----------------------------------------------------------------

std::optional<sys::Child> spawn_backend(const std::vector<BackendCandidate>& candidates, const std::string& token,
                                        const ProgramSearch& search) {
  // The token travels in the environment only: never in argv, never in a record.
  const std::vector<std::string> env = sys::environment_with(TOKEN_ENV, token);
  const fs::path python_path = sys::path_from_utf8(sys::python_name());
  for (const auto& candidate : candidates) {
    if (!sys::exists(candidate.program) && !sys::same_components(candidate.program, python_path)) continue;
    server_log()->info(fmt::format("尝试启动后端服务: {} {}", debug_path(candidate.program), debug_list(candidate.args)));
    auto started = start_candidate(candidate, env, search);
    if (started) {
      server_log()->info(fmt::format("已启动后端子进程 (pid={})", started.value().id()));
      return std::move(started).value();
    }
    server_log()->debug(fmt::format("尝试 {} 失败: {}", debug_path(candidate.program), started.error().text));
  }
  server_log()->error("未找到可用的 pellor 后端可执行文件");
  return std::nullopt;
}

// --- The health wait ----------------------------------------------------------------------

bool wait_for_health(std::uint16_t port, std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    // With the 15 s default this is "more than 14 whole seconds have passed".
    if (std::chrono::steady_clock::now() - t0 >= timeout) {
      server_log()->warn("lumora 后端服务未在 15 秒内响应 health，继续启动前端");
      return false;
    }
    if (probe_backend(port, "/api/health")) {
      server_log()->info(fmt::format("lumora 后端服务已就绪: http://127.0.0.1:{}/", port));
      return true;
    }
    std::this_thread::sleep_for(poll);
  }
}

// --- The keep-alive thread ----------------------------------------------------------------

void start_keepalive_thread(std::uint16_t port, std::chrono::milliseconds interval) {
  try {
    std::thread([port, interval] { keepalive_loop(port, interval); }).detach();
  } catch (const std::system_error& e) {
    // The backend already started keeps running: the process ends without any release.
    fw::fatal("failed to spawn thread: " + fw::os_error_text(e.code().value()));
  }
}

// --- start and release --------------------------------------------------------------------

ServerManager ServerManager::start() { return start(StartOptions::current()); }

ServerManager ServerManager::start(const StartOptions& options) {
  // The token and the port first: both are fixed from here on.
  std::string token = generate_token();
  const std::uint16_t port = allocate_port(options.free_port);
  server_log()->info(fmt::format("正在为 lumora 后端服务分配端口: {}", port));
  // The executable's folder is both the first candidate's folder and the first place a bare
  // program name is looked for.
  const std::optional<fs::path> exe_dir = exe_folder(options.exe_path);
  auto candidates = candidates_for(port, exe_dir, options.env);
  ProgramSearch search;
  search.exe_dir = exe_dir;
  if (options.env) search.path_var = options.env("PATH").value_or("");
  // The started backend (or nothing) goes into the cell the record will own.
  auto cell = std::make_shared<BackendChild>();
  cell->process = spawn_backend(candidates, token, search);
  // The front end starts whether or not the backend answered in time.
  wait_for_health(port, options.health_timeout);
  start_keepalive_thread(port, options.keepalive_interval);
  return ServerManager(std::move(token), port, std::move(cell));
}

ServerManager& ServerManager::operator=(ServerManager&& other) noexcept {
  if (this != &other) {
    stop();
    token = std::move(other.token);
    port = other.port;
    child = std::move(other.child);
  }
  return *this;
}

ServerManager::~ServerManager() { stop(); }

void ServerManager::stop() {
  if (!child) return;  // moved-from
  // Nothing under this lock ends its holder abnormally, so no later holder can find the
  // cell half-emptied.
  std::lock_guard lock(child->lock);
  if (!child->process) return;
  sys::Child process = std::move(*child->process);
  child->process.reset();
  server_log()->info(fmt::format("正在终止 pellor 后端进程 (pid={})", process.id()));
  (void)process.kill();  // an already-ended backend is no failure; the outcome is ignored
  // Collect the status if the process is already gone; never wait. A backend that is still
  // dying stays a zombie until the shell itself ends, which is harmless.
  (void)process.try_wait();
}

// --- The probe and the keep-alive loop ----------------------------------------------------

std::string probe_request(std::uint16_t port, std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
}

bool probe_backend(std::uint16_t port, std::string_view path) {
  auto connected = sys::connect_loopback(port, PROBE_TIMEOUT);
  if (!connected) return false;
  sys::TcpStream& stream = connected.value();  // closed on every path by its destructor
  (void)stream.set_read_timeout(PROBE_TIMEOUT);
  (void)stream.set_write_timeout(PROBE_TIMEOUT);
  if (!stream.write_all(probe_request(port, path))) return false;
  char buf[PROBE_READ_BUFFER] = {};
  auto n = stream.read_some(buf, sizeof buf);
  return n && n.value() > 0;  // the bytes are not examined
}

void keepalive_loop(std::uint16_t port, std::chrono::milliseconds interval) {
  for (;;) {
    std::this_thread::sleep_for(interval);
    (void)probe_backend(port, "/api/ping");
  }
}

}  // namespace lumora::server
