#pragma once
// The backend relay: one HTTP/1.1 request to the local backend, composed by the shell, and
// the text after the response's header block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_result.h"
#include "server/server_manager.h"

namespace lumora::commands {

inline constexpr int RELAY_CONNECT_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds RELAY_CONNECT_TIMEOUT{800};
// Follows every failed attempt, the last one included.
inline constexpr std::chrono::milliseconds RELAY_RETRY_PAUSE{300};
inline constexpr std::chrono::seconds RELAY_READ_TIMEOUT{180};
inline constexpr std::chrono::seconds RELAY_WRITE_TIMEOUT{10};
// The most one answer may be, headers included. A stream that goes on past it fails the call
// as a read failure and is closed at once: without a bound, a backend bug or any local
// program holding the port could grow the shell until memory runs out. The page's answers
// (search results, notes, job states) are far below it, and the web process still takes a
// text of this size in seconds, where a few hundred MiB hold it for minutes.
inline constexpr std::size_t RELAY_ANSWER_LIMIT = std::size_t{64} << 20;

// Reads only the server's port; the relay carries no token. Answers the body as a JSON string.
CommandResult backend_api(const server::ServerManager& server, const std::string& path,
                          const std::optional<std::string>& method, const std::optional<std::string>& body);

// The relay itself. The read limit is a parameter only so that tests can reach its failure
// without waiting three minutes.
fw::Result<std::string> relay_request(std::uint16_t port, std::string_view path,
                                      const std::optional<std::string>& method,
                                      const std::optional<std::string>& body,
                                      std::chrono::milliseconds read_limit = RELAY_READ_TIMEOUT);

}  // namespace lumora::commands
