#pragma once
// Reading the arguments object of a built-in page command.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumora/framework/result.h"

namespace lumora::fw {

// The text held at `key` of an arguments object; nothing when the arguments are no object
// or the field is absent or not text.
inline std::optional<std::string> string_field(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "a string", "a number", ...: the JSON type of a value as a rejection text names it.
const char* json_type_name(const nlohmann::json& value);

// The text held at `key`, or a rejection text naming the key: absent, or not text.
Result<std::string> required_text(const nlohmann::json& args, std::string_view key);

}  // namespace lumora::fw
