/*
 * Gives the POSIX implementation of environment lookup and of building a child's environment.
 * get_env reads one variable through getenv. environment_with copies the process's environ and
 * replaces any entry with the given name by a single "name=value" entry at the end.
 */
#include "sys/env.h"

#include <cstdlib>

extern char** environ;

namespace lumora::sys {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  std::vector<std::string> out;
  // The null check on environ itself guards against a process whose environment block is missing.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' is compared as a whole name.
    std::string_view key = eq == std::string_view::npos ? entry : entry.substr(0, eq);
    // Every entry with this name is dropped, duplicates included, so the appended one is the only
    // one left. For example, with name "PORT" and environ "PORT=1", "HOME=/h", the result is
    // "HOME=/h", "PORT=<value>".
    if (key == name) continue;
    out.emplace_back(entry);
  }
  std::string added(name);
  added += '=';
  added += value;
  out.push_back(std::move(added));
  return out;
}

}  // namespace lumora::sys
