/*
 * Reads the named arguments of a page call and builds the rejection texts for bad ones. Each text
 * reader first uses arguments to check that the payload is a JSON object rather than raw bytes or
 * another JSON value. It then looks up one key and checks its type. Every failure text starts with
 * the key and the command, so the page sees which argument was wrong. json_type_name supplies the
 * "got …" part of those texts, and arg_window checks the calling window instead of a key.
 */
#include "lumora/framework/invoke.h"

#include <fmt/format.h>

#include "core/args.h"

namespace lumora::fw {

// Names a value's kind for rejection texts; the default branch covers every number type, integer,
// unsigned and floating alike.
const char* json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

namespace {

// The argument object, or the rejection text for a call whose arguments are no JSON object.
Result<const nlohmann::json*> arguments(const Invocation& inv, std::string_view key) {
  // Raw bytes carry no keys, so every named reader is refused here before any lookup.
  if (std::holds_alternative<RawBytes>(inv.payload)) {
    return fail(fmt::format("invalid args `{}` for command `{}`: the command takes a JSON object of "
                            "named arguments, not raw bytes",
                            key, inv.command));
  }
  const auto& json = std::get<nlohmann::json>(inv.payload);
  if (!json.is_object()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: the arguments must be a JSON object, got {}",
                            key, inv.command, json_type_name(json)));
  }
  return &json;
}

}  // namespace

std::string not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string state_missing_text(std::string_view command, std::string_view key, std::string_view type_name) {
  return fmt::format("invalid args `{}` for command `{}`: state not managed: no value of type `{}` is registered; "
                     "register it with Builder::manage",
                     key, command, type_name);
}

Result<std::string> arg_text(const Invocation& inv, std::string_view key) {
  auto args = arguments(inv, key);
  if (!args) return args.error();
  const auto& obj = *args.value();
  auto it = obj.find(key);
  // An absent key is refused here, while arg_optional_text below reads the same absence as no
  // value.
  if (it == obj.end()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                            inv.command, inv.command, key));
  }
  if (!it->is_string()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string, got {}", key, inv.command,
                            json_type_name(*it)));
  }
  return it->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_text(const Invocation& inv, std::string_view key) {
  auto args = arguments(inv, key);
  if (!args) return args.error();
  const auto& obj = *args.value();
  auto it = obj.find(key);
  // A missing key and an explicit null both give an empty optional, so {} and {"title": null} read
  // alike.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string or null, got {}", key,
                            inv.command, json_type_name(*it)));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::shared_ptr<Window>> arg_window(const Invocation& inv) {
  // A call that came from no window carries an empty pointer; it is refused here rather than
  // handed on as a null window.
  if (!inv.window) {
    return fail(fmt::format("invalid args `window` for command `{}`: the caller is not a window", inv.command));
  }
  return inv.window;
}

}  // namespace lumora::fw
