#pragma once
// The page bridge as every platform backend runs it: the run's key, the page-API source,
// event delivery scripts, and the checks and dispatch of one call from a page. Backends
// only carry the messages and answer the window built-ins themselves.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/framework/app.h"
#include "lumora/framework/context.h"
#include "lumora/framework/invoke.h"

namespace lumora::fw {

// A per-run secret carried by every bridge message; only the page-API script of the app's
// own page knows it, so a frame of another origin cannot drive the commands. Ends the
// process when the system's secure random source fails.
std::string make_bridge_key();

// The page-API scripts, one per line, with the run's key and the app's origin in the
// places the framework's script reserves for them.
std::string splice_page_api(const std::vector<std::string>& scripts, std::string_view key, std::string_view origin);

// Event names are plain words: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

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
  std::string_view key;
  std::function<Result<>(std::string_view label, std::string_view event, const nlohmann::json& payload)> emit_to;
  // Answers a granted window built-in for the window with this label.
  std::function<void(const std::string& label, const std::string& command, const nlohmann::json& args,
                     const Responder& responder)>
      window_builtin;
};

// Checks and answers one message {key, cmd, args, raw} from the page shown in the window
// `caller`: refused unless it carries the run's key and the webview still shows the app's
// own page; built-ins are looked up in the permission table; every other command goes to
// the invoke handler. Every call is answered exactly once.
void handle_bridge_message(const BridgeHost& host, const std::string& caller, bool from_app_page,
                           const nlohmann::json& message, const Responder& responder);

// Answers a built-in with its outcome: the value (null for none) or the error text.
template <class T>
void settle(const Responder& responder, const Result<T>& result) {
  if (!result) return responder.reject(result.error().text);
  if constexpr (std::is_void_v<T>) responder.resolve(nullptr);
  else responder.resolve(result.value());
}

}  // namespace lumora::fw
