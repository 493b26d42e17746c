#pragma once
// The page bridge as every platform backend runs it: the run's key, the page-API source,
// event delivery scripts, and the reading, checks and dispatch of one call from a page.
// Backends only carry the messages and answer the window built-ins themselves.
//
// Any script in the page can post to the message channel, and by wrapping postMessage it
// can learn the run's key, so nothing in a call is trusted: every field is checked for
// presence, type, size and depth, and a call that fails a check is refused with a text that
// names the field. The platform backends hand over the call as the JSON text their webview
// gives them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/call_queue.h"
#include "lumora/framework/app.h"
#include "lumora/framework/context.h"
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

// A per-run secret carried by every bridge message; only the page-API script of the app's
// own page knows it, so a frame of another origin cannot drive the commands. Ends the
// process when the system's secure random source fails.
std::string make_bridge_key();
// `bytes` bytes of the system's secure random source, as lower-case hex; ends the process as
// make_bridge_key does.
std::string random_hex(std::size_t bytes);

// The page-API scripts, one per line, with the run's key and the app's origin in the
// places the framework's script reserves for them.
std::string splice_page_api(const std::vector<std::string>& scripts, std::string_view key, std::string_view origin);
// The spliced page-API source as one window injects it: the window's label, as a script
// string, in the place the framework's script reserves for it.
std::string page_api_for_window(std::string source, std::string_view label);

struct BridgeCall {
  std::string cmd;
  std::variant<nlohmann::json, RawBytes> payload;  // `args`: raw bytes when `raw` is true
};

// Reads the JSON text of a call {key, cmd, args, raw}: its command first (so that later
// refusals can name it), then the run's key, which must equal `expected_key`, then the rest.
Result<BridgeCall> read_bridge_call(std::string_view json_text, std::string_view expected_key);

// The id a call carries where the channel gives no reply of its own (WebView2's web
// messages): a whole number in the call's first field, `{"id":N,...`, read without parsing
// the rest, so that even a call refused unread is answered to its caller.
std::optional<std::int64_t> leading_call_id(std::string_view json_text);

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

// The script that hands one event to a page's listeners; its value is no Promise.
std::string dispatch_script(std::string_view event, const nlohmann::json& payload);

// Whether an address is one of the app's pages ("ORIGIN/..."), as a webview presents a
// loaded one, and whether a navigation stays within the app (a page or the bare origin).
bool is_app_page_address(std::string_view address, std::string_view origin);
bool is_app_address(std::string_view address, std::string_view origin);
bool is_web_link(std::string_view address);

// What a backend lends the bridge for one call.
struct BridgeHost {
  App& app;
  const AppContext& context;
  const InvokeHandler& handler;
  const CallScreen& screen;
  CallQueue& calls;  // the invoke handler's calls, one at a time in the order they came
  std::string_view key;
  std::function<Result<>(std::string_view label, std::string_view event, const nlohmann::json& payload)> emit_to;
  // Answers a granted window built-in for the window with this label.
  std::function<void(const std::string& label, const std::string& command, const nlohmann::json& args,
                     const Responder& responder)>
      window_builtin;
};

// Reads, checks and answers one call, given as the JSON text of the bridge's message, from
// the page shown in the window `caller`: refused unless read_bridge_call accepts it and the
// webview still shows the app's own page; built-ins are looked up in the permission table
// and answered at once (none of them waits, and the page relies on no order between them and
// its commands: a drag or an event listener must work while a relayed call waits); every
// other command is screened and queued for the invoke handler. Every call is answered
// exactly once.
void handle_bridge_message(const BridgeHost& host, const std::string& caller, bool from_app_page,
                           std::string_view message, const Responder& responder);

// Answers a built-in with its outcome: the value (null for none) or the error text.
template <class T>
void answer_with(const Responder& responder, const Result<T>& result) {
  if (!result) return responder.reject(result.error().text);
  if constexpr (std::is_void_v<T>) responder.resolve(nullptr);
  else responder.resolve(result.value());
}

}  // namespace lumora::fw
