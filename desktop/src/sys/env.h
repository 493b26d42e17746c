#pragma once
// The process environment, read as raw bytes (POSIX values need not be valid text).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sys {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> get_env(const std::string& name);

// How the shell's logic reads variables, so tests can hand it a made-up environment.
using EnvGetter = std::function<std::optional<std::string>(const std::string& name)>;

// The shell's whole environment as "NAME=value" entries, with every entry named `name`
// removed and "name=value" added at the end (replacing an inherited value).
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

}  // namespace lumora::sys
