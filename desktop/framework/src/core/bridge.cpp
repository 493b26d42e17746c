#include "core/bridge.h"

#include <fmt/format.h>

#include "core/args.h"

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
  if (text.size() > kMaxNameBytes) return fail(too_long(field, text.size()));
  return text;
}

// Parses the call, refusing nesting beyond kMaxCallDepth as it goes: a deeper part is
// skipped unstored, and the top-level field holding it is named.
Result<json> parse_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) {
    return fail(fmt::format("the call is {} bytes long, more than the {} a call may carry", text.size(), kMaxCallBytes));
  }
  std::string field;
  std::optional<std::string> too_deep;
  auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) field = parsed.get<std::string>();
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // `depth` counts the containers around the one that opens here.
    if (opens && depth >= kMaxCallDepth) {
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
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      return fail(fmt::format("`args` item {} must be a byte (a whole number from 0 to 255), got {}", i, b.dump()));
    }
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return bytes;
}

}  // namespace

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
  BridgeCall out{std::move(cmd).value(), {}};
  if (raw->get<bool>()) {
    auto bytes = raw_bytes(*args);
    if (!bytes) return refused(bytes.error().text);
    out.payload = std::move(bytes).value();
  } else {
    out.payload = std::move(*args);
  }
  return out;
}

bool valid_event_name(std::string_view name) {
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
  EventCall out{std::move(event).value(), nullptr, {}, nullptr};
  if (command == "listen" || command == "unlisten") {
    const char* key = command == "listen" ? "handler" : "eventId";
    auto it = args.find(key);
    if (it == args.end()) return fail(field_missing(key));
    if (!it->is_number_integer()) return fail(wrong_type(key, "a whole number", *it));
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
  if (!args.contains("label")) return std::optional<std::string>();
  auto label = name_field(args, "label");
  if (!label) return label.error();
  return std::optional<std::string>(std::move(label).value());
}

}  // namespace lumora::fw
