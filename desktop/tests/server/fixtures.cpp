/*
 * Test helpers for the server tests. TestServer listens on loopback and, on its own thread, serves
 * one connection at a time: it reads the request up to its header end, sends the canned answer
 * that its Reply selects, reads on until the client closes, and appends a Connection under mu_,
 * which connections() and wait_for read. read_runs turns the record file into FakeRun values, one
 * per block from "run pid=" to "end", and wait_runs polls it. The rest build environments, files,
 * token checks and the exact log lines the supervisor writes.
 */
#include "fixtures.h"

#include <cstdlib>
#include <fstream>

#include "server/debug_form.h"
#include "sys/fs.h"

namespace lumora::test {

// Truncates to whole milliseconds; a t before t0 gives a negative count.
std::chrono::milliseconds since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0);
}

// --- TestServer ---------------------------------------------------------------------------

namespace {

// Waits until fd is readable, the server stops or `limit` passes; false unless readable.
bool readable(Socket fd, const std::atomic<bool>& stop, Clock::time_point deadline) {
  // Waits in 50 ms slices so that a stop is noticed within one slice.
  while (!stop.load() && Clock::now() < deadline) {
    if (wait_readable(fd, 50)) return true;
  }
  return false;
}

std::string answer_of(Reply reply) {
  switch (reply) {
    case Reply::Ok200:
      // Each HTTP answer says Connection: close and gives a Content-Length equal to its body, so a
      // client knows where the reply ends.
      return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    case Reply::Error500:
      return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case Reply::Garbage:
      // The length is given explicitly: 17 bytes, two control bytes and fifteen characters.
      return std::string("\x01\x02not http at all", 17);
    case Reply::Long:
      return "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n" + std::string(4096, 'x');
    default:
      // Replies with no canned answer get an empty string.
      return "";
  }
}

}  // namespace

TestServer::TestServer(Reply reply, std::uint16_t port) : reply_(reply) {
  // listen_loopback writes the bound port into port_; if listening fails, fd_ stays kNoSocket and
  // no thread is started.
  fd_ = listen_loopback(port, &port_);
  if (fd_ != kNoSocket) thread_ = std::thread([this] { run(); });
}

TestServer::~TestServer() {
  // stop_ is set before the join, so run's waits end within one poll slice.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(fd_);
}

std::vector<Connection> TestServer::connections() const {
  std::lock_guard lock(mu_);
  // A copy taken under the lock, so a caller can read it while the server thread appends.
  return connections_;
}

bool TestServer::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (connections().size() >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a connection recorded during the final sleep still
  // counts.
  return connections().size() >= n;
}

void TestServer::run() {
  while (!stop_.load()) {
    // The 100 ms wait goes back to check stop_; each connection is handled to the end before the
    // next accept.
    if (!readable(fd_, stop_, Clock::now() + 100ms)) continue;
    Socket c = accept_connection(fd_);
    if (c == kNoSocket) continue;
    handle(c);
  }
}

void TestServer::handle(Socket c) {
  Connection conn;
  conn.accepted = Clock::now();
  // The connection is recorded with an empty request and client_closed false.
  if (reply_ == Reply::CloseAtOnce) {
    close_socket(c);
    std::lock_guard lock(mu_);
    connections_.push_back(std::move(conn));
    return;
  }
  char buf[4096];
  // The request: up to the empty line that ends its header block.
  auto deadline = Clock::now() + 3s;
  bool closed = false;
  // Stops at the header end, at a close, or after 3 s; body bytes that arrive together with the
  // headers are kept too.
  while (conn.request.find("\r\n\r\n") == std::string::npos) {
    if (!readable(c, stop_, deadline)) break;
    long n = receive_some(c, buf, sizeof buf);
    if (n <= 0) {
      closed = true;
      break;
    }
    conn.request.append(buf, static_cast<std::size_t>(n));
  }
  if (reply_ != Reply::CloseAfterRequest) {
    // A client that closed while sending gets no answer.
    if (!closed) send_all(c, answer_of(reply_));
    // Whatever else comes, until the client closes (end of stream or a reset).
    deadline = Clock::now() + 3s;
    while (!closed && readable(c, stop_, deadline)) {
      long n = receive_some(c, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      conn.request.append(buf, static_cast<std::size_t>(n));
    }
  }
  // True only when a receive returned zero or an error; a timeout or a stop leaves it false, and
  // with CloseAfterRequest only the first loop can set it.
  conn.client_closed = closed;
  close_socket(c);
  std::lock_guard lock(mu_);
  connections_.push_back(std::move(conn));
}

// --- The fake backend ---------------------------------------------------------------------

namespace {

// A backslash takes the next character literally, except that backslash-n becomes a newline; a
// lone backslash at the end is kept as it is.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[i + 1] == 'n' ? '\n' : s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// A missing file gives an empty list; lines outside a block are skipped, a new "run pid=" discards
// an unfinished block, and a block with no "end" is left out, so a run still being written is
// never returned half read.
std::vector<FakeRun> read_runs(const fs::path& record) {
  std::vector<FakeRun> runs;
  std::ifstream in(record);
  std::string line;
  FakeRun run;
  bool open = false;
  auto value = [&](const std::string& prefix) { return unescape(line.substr(prefix.size())); };
  while (std::getline(in, line)) {
    if (line.rfind("run pid=", 0) == 0) {
      run = FakeRun{};
      // Skips the eight characters of "run pid=".
      run.pid = std::atoi(line.c_str() + 8);
      open = true;
    } else if (!open) {
      continue;
    } else if (line.rfind("argv=", 0) == 0) {
      run.argv.push_back(value("argv="));
    } else if (line.rfind("token=", 0) == 0) {
      run.token = value("token=");
    } else if (line.rfind("mark=", 0) == 0) {
      run.mark = value("mark=");
    } else if (line.rfind("cwd=", 0) == 0) {
      run.cwd = value("cwd=");
    } else if (line.rfind("fd=", 0) == 0) {
      run.fds.push_back(std::atoll(line.c_str() + 3));
    } else if (line.rfind("console-window=", 0) == 0) {
      // Any value but yes counts as false.
      run.console_window = line == "console-window=yes";
    } else if (line == "end") {
      runs.push_back(run);
      open = false;
    }
  }
  return runs;
}

// Re-reads the whole file every 10 ms and returns what it has at the deadline, which may be fewer
// than n runs.
std::vector<FakeRun> wait_runs(const fs::path& record, std::size_t n, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto runs = read_runs(record);
    if (runs.size() >= n || Clock::now() >= deadline) return runs;
    std::this_thread::sleep_for(10ms);
  }
}

fw::Result<sys::Child> spawn_fake(const fs::path& program, const std::string& mode) {
  sys::SpawnRequest r;
  r.program = program;
  r.arg0 = sys::path_to_utf8(r.program);
  // The current environment with FAKE_BACKEND_MODE set to the mode; arg0 is the program path as
  // UTF-8.
  r.env = sys::environment_with("FAKE_BACKEND_MODE", mode);
  return sys::spawn(r);
}

// record_ is built from dir_, so dir_ must be declared before it in the class for it to be
// initialized first.
FakeBackendRoot::FakeBackendRoot(const std::string& mode)
    : record_("FAKE_BACKEND_RECORD", sys::path_to_utf8(dir_ / "record.txt")), mode_("FAKE_BACKEND_MODE", mode) {}

void write_file(const fs::path& where, const std::string& text, fs::perms perms) {
  fs::create_directories(where.parent_path());
  // The stream is a temporary, so it is flushed and closed before the permissions are set; an
  // existing file is overwritten.
  std::ofstream(where, std::ios::binary) << text;
  fs::permissions(where, perms);
}

sys::EnvGetter env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the getter; a name missing from it reads as unset.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// --- Tokens --------------------------------------------------------------------------------

bool in_token_alphabet(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Exactly TOKEN_LENGTH characters, each an ASCII letter or digit.
bool token_ok(const std::string& token) {
  if (token.size() != server::TOKEN_LENGTH) return false;
  for (char c : token)
    if (!in_token_alphabet(c)) return false;
  return true;
}

// --- What the supervisor logs ----------------------------------------------------------------

std::string started(const std::string& pid) { return "已启动后端子进程 (pid=" + pid + ")"; }

// The exact ready line, with the port in decimal after 127.0.0.1.
std::string ready(std::uint16_t port) { return "lumora 后端服务已就绪: http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string tried(const server::BackendCandidate& c) {
  // Both lines use the server's own debug forms of the path and arguments, so they match the
  // supervisor's log whole.
  return "尝试启动后端服务: " + server::debug_path(c.program) + " " + server::debug_list(c.args);
}

std::string failed(const server::BackendCandidate& c, const std::string& error) {
  return "尝试 " + server::debug_path(c.program) + " 失败: " + error;
}

}  // namespace lumora::test
