#include "core/bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/args.h"
#include "core/path_builtins.h"
#include "lumora/framework/fatal.h"
#include "lumora/framework/permissions.h"
#include "lumora/framework/secure_random.h"

namespace lumora::fw {

std::string make_bridge_key() {
  unsigned char raw[24];
  if (auto r = secure_random(raw, sizeof raw); !r) fatal("the system's secure random source failed: " + r.error().text);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string splice_page_api(const std::vector<std::string>& scripts, std::string_view key, std::string_view origin) {
  std::string out;
  for (const auto& script : scripts) {
    out += script;
    out += "\n";
  }
  auto replace = [&](std::string_view marker, std::string_view value) {
    if (auto at = out.find(marker); at != std::string::npos) out.replace(at, marker.size(), value);
  };
  replace(kBridgeKeyMarker, key);
  replace(kAppOriginMarker, origin);
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
  return fmt::format("window.__LUMORA_IPC__ && window.__LUMORA_IPC__.dispatch({}, {}); 0",
                     nlohmann::json(std::string(event)).dump(), payload.dump());
}

bool is_app_page_address(std::string_view address, std::string_view origin) {
  return address.size() > origin.size() && address.substr(0, origin.size()) == origin && address[origin.size()] == '/';
}

bool is_app_address(std::string_view address, std::string_view origin) {
  return address == origin || is_app_page_address(address, origin);
}

bool is_web_link(std::string_view address) { return address.starts_with("http://") || address.starts_with("https://"); }

namespace {

void answer_builtin(const BridgeHost& host, const std::string& caller, const std::string& module,
                    const std::string& command, const nlohmann::json& args, const Responder& responder) {
  const std::string name = "plugin:" + module + "|" + command;
  bool known = std::ranges::any_of(builtin_catalogue(), [&](const BuiltinCommand& c) {
    return c.module == module && c.command == command;
  });
  if (!known) return responder.reject(not_found_text(name));
  CallOrigin origin{caller, caller, true};
  if (!is_allowed(host.context.permissions, CommandKey{module, command}, origin)) {
    return responder.reject(fmt::format(
        "{}.{} not allowed on window \"{}\": the application's capability does not grant it", module, command, caller));
  }

  if (module == "event") {
    auto event = string_field(args, "event");
    if (command == "listen" || command == "unlisten") {
      if (!event || !valid_event_name(*event)) return responder.reject(fmt::format("{}: invalid event name", name));
      return responder.resolve(args.is_object() && args.contains("handler") ? args["handler"] : nlohmann::json());
    }
    nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    if (!event) return responder.reject(fmt::format("{}: invalid event name", name));
    if (command == "emit") return settle(responder, host.app.emit(*event, payload));
    if (command == "emit_to") {
      // The target is a window label, or an object carrying one.
      std::string label = string_field(args, "target").value_or("");
      if (args.contains("target") && args["target"].is_object())
        label = string_field(args["target"], "label").value_or("");
      return settle(responder, host.emit_to(label, *event, payload));
    }
  }
  if (module == "window") {
    // The window a window built-in acts on: the one named, else the caller's.
    std::string label = string_field(args, "label").value_or(caller);
    std::shared_ptr<Window> win = host.app.get_window(label);
    if (!win) return responder.reject(fmt::format("{}: window not found", name));
    if (command == "is_maximized") return settle(responder, win->is_maximized());
    if (command == "is_minimized") return settle(responder, win->is_minimized());
    if (command == "is_visible") return settle(responder, win->is_visible());
    host.window_builtin(label, command, args, responder);
    if (!responder.answered())
      responder.reject(fmt::format("{} is granted but not implemented by this shell", name));
    return;
  }
  if (module == "path") {
    auto r = answer_path_builtin(command, args, host.context.config.identifier);
    if (!r) return responder.reject(fmt::format("{}: {}", name, r.error().text));
    return responder.resolve(r.value());
  }
  if (module == "app") {
    if (command == "supports_multiple_windows") return responder.resolve(true);
    if (command == "bundle_type" || command == "register_listener" || command == "remove_listener")
      return responder.resolve(nullptr);
    if (command == "name") return responder.resolve(host.context.package_info.name);
    if (command == "version") return responder.resolve(host.context.config.version);
    if (command == "identifier") return responder.resolve(host.context.config.identifier);
    if (command == "framework_version") return responder.resolve("0.1.0");
  }
  responder.reject(fmt::format("{} is granted but not implemented by this shell", name));
}

}  // namespace

void handle_bridge_message(const BridgeHost& host, const std::string& caller, bool from_app_page,
                           const nlohmann::json& message, const Responder& responder) {
  auto named = string_field(message, "cmd");
  if (!named) return responder.reject("the call carries no command name");
  const std::string& cmd = *named;
  // Only the app's own page in its window may call: the page-API script sends the run's key,
  // and the webview must still show the app's origin.
  if (string_field(message, "key") != host.key || !from_app_page)
    return responder.reject(fmt::format("command {} refused: the call did not come from the app's own page", cmd));
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    if (bar == std::string::npos) return responder.reject(not_found_text(cmd));
    return answer_builtin(host, caller, cmd.substr(7, bar - 7), cmd.substr(bar + 1), args, responder);
  }
  Invocation inv;
  inv.command = cmd;
  if (message.value("raw", false) && args.is_array()) {
    RawBytes bytes;
    for (const auto& b : args) bytes.push_back(static_cast<std::uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0));
    inv.payload = std::move(bytes);
  } else {
    inv.payload = std::move(args);
  }
  inv.window = host.app.get_window(caller);
  inv.app = &host.app;
  inv.responder = responder;
  bool taken = host.handler ? host.handler(std::move(inv)) : false;
  if (!responder.answered())
    responder.reject(taken ? fmt::format("command {} gave no answer", cmd) : not_found_text(cmd));
}

}  // namespace lumora::fw
