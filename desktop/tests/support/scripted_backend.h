#pragma once
// A one-connection stand-in for the backend on 127.0.0.1, for relay tests over real sockets.
// Its thread accepts one connection, records the request bytes exactly as they arrive, runs
// the test's script (which answers, stalls or resets) and closes. Every wait has a generous
// bound, so a relay that never connects or never closes fails the test instead of hanging it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace lumora::test {

using namespace std::chrono_literals;

inline constexpr int kBackendWaitMs = 20'000;

// A listener these tests cannot do without: the run ends when the system refuses one.
inline Socket must_listen_loopback(std::uint16_t port, std::uint16_t* bound_port) {
  Socket fd = listen_loopback(port, bound_port);
  if (fd == kNoSocket) std::abort();
  return fd;
}

// True when a connection has reached the listener (the handshake completes in the kernel
// before the client's connect returns, so this is exact once the client has returned).
inline bool connection_pending(Socket listener) { return wait_readable(listener, 0); }

class ScriptedBackend {
 public:
  // The accepted connection, as the script sees it.
  struct Conn {
    Socket fd;
    std::string* received;
    bool reset_on_close = false;

    // False once the client has gone.
    bool send(std::string_view data) const { return send_all(fd, data); }
    // Waits until the client closes its end (or the bound passes), recording what it sends.
    void wait_for_client_close() const {
      char buf[4096];
      for (;;) {
        if (!wait_readable(fd, kBackendWaitMs)) return;
        long n = receive_some(fd, buf, sizeof buf);
        if (n <= 0) return;
        received->append(buf, static_cast<std::size_t>(n));
      }
    }
    // Closing then sends a reset instead of an orderly end.
    void reset() { reset_on_close = true; }
  };
  using Script = std::function<void(Conn&)>;
  enum class Read { WholeRequest, HeadOnly };

  struct Options {
    Read read = Read::WholeRequest;
    std::uint16_t port = 0;                        // 0: the system chooses
    std::chrono::milliseconds start_delay{0};      // listen only after this long
  };

  explicit ScriptedBackend(Script script) : ScriptedBackend(std::move(script), Options{}) {}
  ScriptedBackend(Script script, Options options) : options_(options), port_(options.port) {
    if (options_.start_delay.count() == 0) listener_ = must_listen_loopback(options_.port, &port_);
    thread_ = std::thread([this, script = std::move(script)] { serve(script); });
  }
  ~ScriptedBackend() {
    if (thread_.joinable()) thread_.join();
    close_socket(listener_);
  }
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  std::uint16_t port() const { return port_; }
  // Everything the backend read, once its connection is over.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  bool accepted() {
    if (thread_.joinable()) thread_.join();
    return accepted_;
  }

 private:
  void serve(const Script& script) {
    if (options_.start_delay.count() > 0) {
      std::this_thread::sleep_for(options_.start_delay);
      listener_ = must_listen_loopback(options_.port, nullptr);
    }
    Socket fd = kNoSocket;
    for (;;) {
      if (!wait_readable(listener_, kBackendWaitMs)) return;
      fd = accept_connection(listener_);
      if (fd == kNoSocket) return;
      accepted_ = true;
      if (read_request(fd)) break;
      // Ended without a byte: a connection the client gave up on while the handshake was
      // still on its way (a loaded machine can make a connect outlast the client's limit).
      // The client's next attempt waits behind it.
      close_socket(fd);
    }
    Conn conn{fd, &received_};
    script(conn);
    if (conn.reset_on_close) reset_on_close(fd);
    close_socket(fd);
  }

  // The head up to its empty line and, unless told otherwise, the Content-Length body bytes.
  // False when the connection ended before its first byte.
  bool read_request(Socket fd) {
    char buf[4096];
    std::size_t want = std::string::npos;
    while (received_.size() < want) {
      if (!wait_readable(fd, kBackendWaitMs)) return true;
      long n = receive_some(fd, buf, sizeof buf);
      if (n <= 0) return !received_.empty();
      received_.append(buf, static_cast<std::size_t>(n));
      auto end = received_.find("\r\n\r\n");
      if (end == std::string::npos || want != std::string::npos) continue;
      if (options_.read == Read::HeadOnly) return true;
      auto cl = received_.find("Content-Length: ");
      std::size_t length = cl < end ? std::strtoul(received_.c_str() + cl + 16, nullptr, 10) : 0;
      want = end + 4 + length;
    }
    return true;
  }

  Options options_;
  std::uint16_t port_ = 0;
  Socket listener_ = kNoSocket;
  std::string received_;
  bool accepted_ = false;
  std::thread thread_;
};

// A script that answers with these chunks, pausing briefly between them so that the client
// sees them in separate reads, then closes.
inline ScriptedBackend::Script answer(std::vector<std::string> chunks) {
  return [chunks = std::move(chunks)](ScriptedBackend::Conn& conn) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(30ms);
      conn.send(chunks[i]);
    }
  };
}

}  // namespace lumora::test
