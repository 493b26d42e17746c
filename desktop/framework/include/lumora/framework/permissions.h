#pragma once
// The resolved permission table that governs the framework's built-in page commands.
// The application's own commands are never looked up in it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/result.h"

namespace lumora::fw {

struct CommandKey {
  std::string module;   // e.g. "event"
  std::string command;  // e.g. "listen"
  auto operator<=>(const CommandKey&) const = default;
};

enum class ExecutionContext { Local, Remote };

struct Grant {
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // webview label patterns
  ExecutionContext context = ExecutionContext::Local;
};

struct ResolvedPermissions {
  std::map<CommandKey, std::vector<Grant>> allowed;
  std::map<CommandKey, std::vector<Grant>> denied;
  bool app_commands_governed = false;
};

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local_page = true;
};

// Whether a built-in call may run: not denied, and allowed for the caller's window
// (or webview) label and context.
bool is_allowed(const ResolvedPermissions& table, const CommandKey& key, const CallOrigin& from);

// Whether a label matches a pattern ("*" and "?" wildcards; a plain pattern matches exactly).
bool label_matches(std::string_view pattern, std::string_view label);

// One built-in page command of the framework's catalogue.
struct BuiltinCommand {
  std::string module;
  std::string command;
  bool in_default_set = false;  // part of its module's default permission set
};

// The framework's catalogue of built-in page commands, module by module.
const std::vector<BuiltinCommand>& builtin_catalogue();

// A capability as an application declares it.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  // "core:default", "core:MODULE:default", "core:MODULE:allow-COMMAND", "core:MODULE:deny-COMMAND"
  // (commands with '-' for '_').
  std::vector<std::string> permissions;
};

// Resolves capabilities against the catalogue; an unknown permission is an error.
Result<ResolvedPermissions> resolve_capabilities(const std::vector<Capability>& capabilities);

}  // namespace lumora::fw
