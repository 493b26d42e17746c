#pragma once
// A call from the page as the bridge carries it, read and checked before anything acts on
// it. Any script in the page can post to the message channel, and by wrapping postMessage it
// can learn the run's key, so nothing in a call is trusted: every field is checked for
// presence, type, size and depth, and a call that fails a check is refused with a text that
// names the field. The platform backends hand over the call as the JSON text their webview
// gives them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "lumora/framework/invoke.h"
#include "lumora/framework/result.h"

namespace lumora::fw {

// Far above anything the page sends (its largest calls are note jobs of a few KiB), and
// small enough that reading a call never holds the main thread for long.
inline constexpr std::size_t kMaxCallBytes = std::size_t{8} << 20;
// Levels of nesting in a call, the call object itself being the first. The answers and
// events built from a call are written out recursively, so the depth must stay small.
inline constexpr int kMaxCallDepth = 64;
// Command, event and window names.
inline constexpr std::size_t kMaxNameBytes = 256;

struct BridgeCall {
  std::string cmd;
  std::variant<nlohmann::json, RawBytes> payload;  // `args`: raw bytes when `raw` is true
};

// Reads the JSON text of a call {key, cmd, args, raw}: its command first (so that later
// refusals can name it), then the run's key, which must equal `expected_key`, then the rest.
Result<BridgeCall> read_bridge_call(std::string_view json_text, std::string_view expected_key);

// Letters, digits and "-/:_", 1 to kMaxNameBytes bytes.
bool valid_event_name(std::string_view name);

// The arguments of one call of the event module (listen, unlisten, emit, emit_to).
struct EventCall {
  std::string event;
  nlohmann::json payload;  // emit, emit_to: null when absent
  std::string target;      // emit_to: the label of the window to reach
  nlohmann::json id;       // listen: `handler`; unlisten: `eventId` (a whole number)
};

// The error text names the argument, not the command; the caller puts the command in front.
Result<EventCall> read_event_call(std::string_view command, const nlohmann::json& args);

// The window a window built-in acts on: `label` when given, else none (the caller's).
Result<std::optional<std::string>> read_window_label(const nlohmann::json& args);

}  // namespace lumora::fw
