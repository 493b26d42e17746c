#include "commands/backend_api.h"

#include <thread>

#include <fmt/format.h>

#include "commands/text.h"
#include "sys/net.h"
#include "sys/utf8.h"

namespace lumora::commands {
namespace {

// The request line is written from page input, so a blank, a line break or any other control
// character in the path or method would end the line early and let the page add headers or a
// second request. C1 controls (U+0080..U+009F, UTF-8 C2 80..C2 9F) count as controls too.
bool fits_request_line(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b <= 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::string compose_head(std::string_view method, std::string_view path, std::uint16_t port,
                         std::size_t body_length) {
  return fmt::format(
      "{} {} HTTP/1.1\r\n"
      "Host: 127.0.0.1:{}\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n",
      method, path, port, body_length);
}

std::optional<sys::TcpStream> connect_with_retries(std::uint16_t port) {
  for (int attempt = 0; attempt < RELAY_CONNECT_ATTEMPTS; ++attempt) {
    auto stream = sys::connect_loopback(port, RELAY_CONNECT_TIMEOUT);
    if (stream) return std::move(stream).value();
    std::this_thread::sleep_for(RELAY_RETRY_PAUSE);
  }
  return std::nullopt;
}

// The text after the first empty line, or the whole text when there is none, each invalid
// UTF-8 sequence replaced. Neither the status nor Content-Length is looked at. The answer may
// be large (up to RELAY_ANSWER_LIMIT), so it is cut and kept in the buffer it was read into,
// and copied only when it needs repair. Cutting the bytes before decoding them cuts at the same place: CR and LF
// are ASCII, which the decoder never folds into a replacement, and the cut follows a whole
// character (LF).
std::string body_text(std::string bytes) {
  if (const auto end = bytes.find("\r\n\r\n"); end != std::string::npos) bytes.erase(0, end + 4);
  if (sys::is_valid_utf8(bytes)) return bytes;
  return decode_utf8_lossy(bytes);
}

}  // namespace

fw::Result<std::string> relay_request(std::uint16_t port, std::string_view path,
                                      const std::optional<std::string>& method,
                                      const std::optional<std::string>& body,
                                      std::chrono::milliseconds read_limit) {
  if (!fits_request_line(path)) return fw::fail("拒绝发送请求: 请求路径含有空白或控制字符");
  if (method && !fits_request_line(*method)) return fw::fail("拒绝发送请求: 请求方法含有空白或控制字符");
  const std::string verb = to_upper_unicode(method.value_or("GET"));
  const std::string_view payload = body ? std::string_view(*body) : std::string_view();

  auto stream = connect_with_retries(port);
  if (!stream) return fw::fail(fmt::format("无法连接后端服务 (127.0.0.1:{}): 后端正在初始化中，请稍候重试", port));

  if (auto r = stream->set_read_timeout(read_limit); !r) return r.error();
  if (auto r = stream->set_write_timeout(RELAY_WRITE_TIMEOUT); !r) return r.error();

  if (auto r = stream->write_all(compose_head(verb, path, port, payload.size())); !r) {
    return fw::fail("发送请求头失败: " + r.error().text);
  }
  if (!payload.empty()) {
    if (auto r = stream->write_all(payload); !r) return fw::fail("发送请求体失败: " + r.error().text);
  }
  auto raw = stream->read_to_end(RELAY_ANSWER_LIMIT);
  stream->close();
  if (!raw) return fw::fail("读取后端响应失败: " + raw.error().text);
  return body_text(std::move(raw).value());
}

CommandResult backend_api(const server::ServerManager& server, const std::string& path,
                          const std::optional<std::string>& method, const std::optional<std::string>& body) {
  auto text = relay_request(server.port, path, method, body);
  if (!text) return text.error();
  return nlohmann::ordered_json(std::move(text).value());
}

}  // namespace lumora::commands
