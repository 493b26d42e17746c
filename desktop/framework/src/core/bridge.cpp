/*
 * Reads one page call from its JSON text, checks every field, and routes it. Built-ins
 * ("plugin:module|command") are checked against the catalogue and the permission table and
 * answered at once. Every other command passes the optional screen and is queued on the CallQueue
 * for the invoke handler. Around this sit the helpers a backend needs for its pages: the random
 * run key, the splicing of key, origin and window label into the page-API source, the event
 * dispatch script, and the address checks. Size and depth are refused while parsing, before the
 * key is compared.
 */
#include "core/bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/args.h"
#include "core/path_builtins.h"
#include "lumora/framework/fatal.h"
#include "lumora/framework/permissions.h"
#include "lumora/framework/secure_random.h"

namespace lumora::fw {
namespace {

using json = nlohmann::json;

std::string field_missing(std::string_view field) { return fmt::format("`{}` is missing", field); }

std::string wrong_type(std::string_view field, std::string_view wanted, const json& got) {
  return fmt::format("`{}` must be {}, got {}", field, wanted, json_type_name(got));
}

std::string too_long(std::string_view field, std::size_t size) {
  return fmt::format("`{}` is {} bytes long, more than {}", field, size, kMaxNameBytes);
}

// A short text field of the call: present, a string, and no longer than a name may be.
Result<std::string> name_field(const json& call, std::string_view field) {
  auto it = call.find(field);
  if (it == call.end()) return fail(field_missing(field));
  if (!it->is_string()) return fail(wrong_type(field, "a string", *it));
  const auto& text = it->get_ref<const std::string&>();
  // The limit counts the bytes of the UTF-8 text, not characters.
  if (text.size() > kMaxNameBytes) return fail(too_long(field, text.size()));
  return text;
}

// Parses the call, refusing nesting beyond kMaxCallDepth as it goes: a deeper part is
// skipped unstored, and the top-level field holding it is named.
Result<json> parse_call(std::string_view text) {
  // Checked before parsing, so an oversized text is never read.
  if (text.size() > kMaxCallBytes) {
    return fail(fmt::format("the call is {} bytes long, more than the {} a call may carry", text.size(), kMaxCallBytes));
  }
  std::string field;
  std::optional<std::string> too_deep;
  auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    // The call object opens at depth 0, so depth 1 keys are its own fields. Remembering the latest
    // one lets an over-deep part be blamed on the top-level field holding it. With kMaxCallDepth
    // 64, a container with 64 containers around it is refused.
    if (event == json::parse_event_t::key && depth == 1) field = parsed.get<std::string>();
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // `depth` counts the containers around the one that opens here.
    if (opens && depth >= kMaxCallDepth) {
      // Only the first offender is kept. Returning false discards that part without throwing, so
      // parsing goes on and the call is refused below.
      if (!too_deep) too_deep = field;
      return false;
    }
    return true;
  };
  json call;
  try {
    call = json::parse(text.begin(), text.end(), check);
  } catch (const json::exception& e) {
    return fail(fmt::format("the call is no JSON text: {}", e.what()));
  }
  if (too_deep) {
    // The field name is empty when the over-deep part lies under no top-level key, as in a call
    // that is itself an array of arrays.
    return fail(too_deep->empty()
                    ? fmt::format("the call is nested more than {} levels deep", kMaxCallDepth)
                    : fmt::format("`{}` is nested more than {} levels deep", *too_deep, kMaxCallDepth));
  }
  return call;
}

// `args` of a raw call: the bytes, each a whole number from 0 to 255.
Result<RawBytes> raw_bytes(const json& args) {
  if (!args.is_array()) return fail(wrong_type("args", "an array of bytes when `raw` is true", args));
  RawBytes bytes;
  bytes.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const json& b = args[i];
    // Checking is_number_integer first keeps a float like 1.0 out; -1 and 256 fail the range test.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return fail(fmt::format("`args` item {} must be a byte (a whole number from 0 to 255), got {}", i, b.dump()));
    }
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return bytes;
}

}  // namespace

// Each byte becomes two hex digits, high nibble first, so 16 bytes give a 32-character string.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto r = secure_random(raw.data(), raw.size()); !r)
    fatal("the system's secure random source failed: " + r.error().text);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// 24 random bytes, so the key is 48 hex characters.
std::string make_bridge_key() { return random_hex(24); }

// Only the first occurrence of each marker is replaced, and a marker absent from the scripts
// leaves the text unchanged.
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

std::string page_api_for_window(std::string source, std::string_view label) {
  if (auto at = source.find(kWindowLabelMarker); at != std::string::npos)
    source.replace(at, kWindowLabelMarker.size(), nlohmann::json(std::string(label)).dump());
  return source;
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
  // Event name and payload are both written as JSON literals. The guard skips a page without the
  // IPC object, and the trailing 0 makes the script's value a number rather than whatever dispatch
  // returns.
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

std::optional<std::int64_t> leading_call_id(std::string_view text) {
  auto skip_blanks = [&] {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r')) text.remove_prefix(1);
  };
  auto take = [&](std::string_view word) {
    skip_blanks();
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
  };
  // Only this exact token order is accepted, with blanks allowed between tokens; a call whose
  // first field is not "id" yields none.
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip_blanks();
  // Up to 15 digits: every such number is exact in a JavaScript double.
  std::int64_t id = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // A 16th digit ends the read with none, so the value cannot overflow.
    if (digits == 15) return std::nullopt;
    id = id * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  // The digits must be followed by ',' or '}', so "12a" and "1.5" give none.
  if (!take(",") && !take("}")) return std::nullopt;
  return id;
}

Result<std::string> required_text(const json& args, std::string_view key) {
  if (!args.is_object()) return fail(wrong_type("args", "an object", args));
  auto it = args.find(key);
  if (it == args.end()) return fail(field_missing(key));
  if (!it->is_string()) return fail(wrong_type(key, "a string", *it));
  return it->get<std::string>();
}

Result<BridgeCall> read_bridge_call(std::string_view json_text, std::string_view expected_key) {
  auto parsed = parse_call(json_text);
  if (!parsed) return parsed.error();
  json& call = parsed.value();
  if (!call.is_object()) return fail(wrong_type("the call", "an object of `key`, `cmd`, `args` and `raw`", call));
  auto cmd = name_field(call, "cmd");
  if (!cmd) return fail(fmt::format("the call is refused: {}", cmd.error().text));
  auto refused = [&](const std::string& why) { return fail(fmt::format("command {} refused: {}", cmd.value(), why)); };
  // Only the page-API script of the app's own page knows the run's key.
  auto key = name_field(call, "key");
  if (!key) return refused(key.error().text);
  if (key.value() != expected_key) return refused("`key` is not the run's: the call did not come from the app's own page");
  auto raw = call.find("raw");
  if (raw == call.end()) return refused(field_missing("raw"));
  if (!raw->is_boolean()) return refused(wrong_type("raw", "a boolean", *raw));
  auto args = call.find("args");
  if (args == call.end()) return refused(field_missing("args"));
  // The command's name is moved out last: every refusal above names it.
  std::variant<json, RawBytes> payload;
  // With raw true, args must be a byte array. With raw false, args is kept as any JSON value, even
  // null.
  if (raw->get<bool>()) {
    auto bytes = raw_bytes(*args);
    if (!bytes) return refused(bytes.error().text);
    payload = std::move(bytes).value();
  } else {
    payload = std::move(*args);
  }
  return BridgeCall{std::move(cmd).value(), std::move(payload)};
}

bool valid_event_name(std::string_view name) {
  // Empty and over-long names fail before the scan. Any byte outside the listed ASCII ranges fails
  // it, including every non-ASCII byte.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<EventCall> read_event_call(std::string_view command, const json& args) {
  auto event = required_text(args, "event");
  if (!event) return event.error();
  if (!valid_event_name(event.value())) {
    return fail(fmt::format("`event` is no valid event name (1 to {} letters, digits, '-', '/', ':' or '_')",
                            kMaxNameBytes));
  }
  // The target stays empty and the id null unless the command fills them.
  EventCall out{std::move(event).value(), nullptr, {}, nullptr};
  if (command == "listen" || command == "unlisten") {
    const char* key = command == "listen" ? "handler" : "eventId";
    auto it = args.find(key);
    if (it == args.end()) return fail(field_missing(key));
    if (!it->is_number_integer()) return fail(wrong_type(key, "a whole number", *it));
    // listen and unlisten return here, so their payload and target are never read.
    out.id = *it;
    return out;
  }
  if (auto it = args.find("payload"); it != args.end()) out.payload = *it;
  if (command == "emit_to") {
    // The target is a window label, or an object carrying one.
    auto it = args.find("target");
    if (it == args.end()) return fail(field_missing("target"));
    if (it->is_object()) {
      auto label = name_field(*it, "label");
      if (!label) return fail(fmt::format("`target`: {}", label.error().text));
      out.target = std::move(label).value();
    } else if (it->is_string()) {
      // Read again through name_field for its length check, so an over-long label is refused under
      // the name `target`.
      auto label = name_field(args, "target");
      if (!label) return label.error();
      out.target = std::move(label).value();
    } else {
      return fail(wrong_type("target", "a window label or an object with a `label`", *it));
    }
  }
  return out;
}

Result<std::optional<std::string>> read_window_label(const json& args) {
  if (!args.is_object()) return fail(wrong_type("args", "an object", args));
  // An absent label is not an error: the caller's window is meant.
  if (!args.contains("label")) return std::optional<std::string>();
  auto label = name_field(args, "label");
  if (!label) return label.error();
  return std::optional<std::string>(std::move(label).value());
}

namespace {

void answer_builtin(const BridgeHost& host, const std::string& caller, const std::string& module,
                    const std::string& command, const json& args, const Responder& responder) {
  // This full name heads every rejection text below.
  const std::string name = "plugin:" + module + "|" + command;
  bool known = std::ranges::any_of(builtin_catalogue(), [&](const BuiltinCommand& c) {
    return c.module == module && c.command == command;
  });
  // The catalogue is checked before the permissions, so an unknown command is answered "not found"
  // even where no capability mentions it.
  if (!known) return responder.reject(not_found_text(name));
  CallOrigin origin{caller, caller, true};
  if (!is_allowed(host.context.permissions, CommandKey{module, command}, origin)) {
    return responder.reject(fmt::format(
        "{}.{} not allowed on window \"{}\": the application's capability does not grant it", module, command, caller));
  }

  if (module == "event") {
    auto call = read_event_call(command, args);
    if (!call) return responder.reject(fmt::format("{}: {}", name, call.error().text));
    const EventCall& e = call.value();
    // Nothing is recorded here; the id is only echoed back to the page.
    if (command == "listen" || command == "unlisten") return responder.resolve(e.id);
    if (command == "emit") return answer_with(responder, host.app.emit(e.event, e.payload));
    if (command == "emit_to") return answer_with(responder, host.emit_to(e.target, e.event, e.payload));
  }
  if (module == "window") {
    // The window a window built-in acts on: the one named, else the caller's.
    auto named = read_window_label(args);
    if (!named) return responder.reject(fmt::format("{}: {}", name, named.error().text));
    std::string label = named.value().value_or(caller);
    std::shared_ptr<Window> win = host.app.get_window(label);
    if (!win) return responder.reject(fmt::format("{}: window not found", name));
    // These three queries are answered from the Window object; every other window built-in is
    // handed to the backend.
    if (command == "is_maximized") return answer_with(responder, win->is_maximized());
    if (command == "is_minimized") return answer_with(responder, win->is_minimized());
    if (command == "is_visible") return answer_with(responder, win->is_visible());
    host.window_builtin(label, command, args, responder);
    // A backend that leaves a command unanswered gets it rejected here, so the call is still
    // answered once.
    if (!responder.answered()) responder.reject(fmt::format("{} is granted but not implemented by this shell", name));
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
  // Reached by any catalogued, granted command that no branch above answers.
  responder.reject(fmt::format("{} is granted but not implemented by this shell", name));
}

}  // namespace

void handle_bridge_message(const BridgeHost& host, const std::string& caller, bool from_app_page,
                           std::string_view message, const Responder& responder) {
  auto call = read_bridge_call(message, host.key);
  if (!call) return responder.reject(call.error().text);
  const std::string& cmd = call.value().cmd;
  // The key alone is not enough: the webview must still show the app's own page.
  if (!from_app_page)
    return responder.reject(fmt::format("command {} refused: the call did not come from the app's own page", cmd));
  // rfind at position 0 is a prefix test.
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    const auto* args = std::get_if<json>(&call.value().payload);
    // A name without '|' is unknown, and so is a raw call with a plugin name, because its args are
    // bytes rather than JSON.
    if (bar == std::string::npos || !args) return responder.reject(not_found_text(cmd));
    // 7 is the length of "plugin:": "plugin:window|is_visible" splits into module window and
    // command is_visible.
    return answer_builtin(host, caller, cmd.substr(7, bar - 7), cmd.substr(bar + 1), *args, responder);
  }
  if (host.screen) {
    // The screen sees how many calls are still pending and may refuse before anything is queued.
    if (auto refusal = host.screen(cmd, host.calls.pending())) return responder.reject(*refusal);
  }
  Invocation inv;
  inv.command = cmd;
  inv.payload = std::move(call.value().payload);
  inv.window = host.app.get_window(caller);
  inv.app = &host.app;
  inv.responder = responder;
  // The handler belongs to the builder, which lives as long as the app.
  const InvokeHandler* handler = &host.handler;
  // The task runs later, one at a time in arrival order. inv is moved into the task, and its
  // responder and command are copied out before the handler takes inv.
  host.calls.push(cmd, responder, [handler, inv = std::move(inv)](const OffLoop& off_loop) mutable {
    inv.off_loop = off_loop;
    const Responder answer = inv.responder;
    const std::string command = inv.command;
    bool taken = *handler ? (*handler)(std::move(inv)) : false;
    // A missing handler, or one that declines, means the command is not found, unless the handler
    // already answered.
    if (!taken && !answer.answered()) answer.reject(not_found_text(command));
  });
}

}  // namespace lumora::fw
