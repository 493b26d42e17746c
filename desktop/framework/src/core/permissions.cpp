/*
 * Decides whether a page may call a built-in command. Capabilities are expanded against the
 * built-in catalogue into an allow table and a deny table, keyed by module and command. Each entry
 * carries its capability's window and webview label patterns and its execution context. A call
 * checks its key in both tables, and a matching denial outweighs any allowance.
 */
#include "lumora/framework/permissions.h"

namespace lumora::fw {

// Glob match where '?' is one character and '*' is any run. For "main-*" and "main-2", the '*'
// first matches nothing, then the retry below lets it take the "2".
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob match with backtracking on the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch, the last '*' swallows one more label character and matching restarts just
      // after it.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// Permission names spell a command's '_' as '-'.
std::string dashed(std::string s) {
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

bool grant_matches(const Grant& g, const CallOrigin& from) {
  // Only Local grants look at where the page came from. A Remote grant applies to local pages too.
  if (g.context == ExecutionContext::Local && !from.local_page) return false;
  // Either label matching any pattern is enough, and empty pattern lists match nothing.
  for (const auto& w : g.windows)
    if (label_matches(w, from.window_label)) return true;
  for (const auto& w : g.webviews)
    if (label_matches(w, from.webview_label)) return true;
  return false;
}

bool any_grant(const std::map<CommandKey, std::vector<Grant>>& table, const CommandKey& key,
               const CallOrigin& from) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  for (const auto& g : it->second)
    if (grant_matches(g, from)) return true;
  return false;
}

}  // namespace

bool is_allowed(const ResolvedPermissions& table, const CommandKey& key, const CallOrigin& from) {
  // Denials are looked up first, so a deny from any capability outweighs every allow.
  if (any_grant(table.denied, key, from)) return false;
  return any_grant(table.allowed, key, from);
}

Result<ResolvedPermissions> resolve_capabilities(const std::vector<Capability>& capabilities) {
  ResolvedPermissions out;
  const auto& catalogue = builtin_catalogue();

  for (const auto& cap : capabilities) {
    // Each capability makes one grant, copied into every table entry it adds. A command named
    // twice gets two entries.
    Grant grant{cap.windows, cap.webviews, cap.local ? ExecutionContext::Local : ExecutionContext::Remote};
    auto add = [&](std::map<CommandKey, std::vector<Grant>>& table, const BuiltinCommand& c) {
      table[CommandKey{c.module, c.command}].push_back(grant);
    };
    for (const auto& perm : cap.permissions) {
      if (perm == "core:default") {
        for (const auto& c : catalogue)
          if (c.in_default_set) add(out.allowed, c);
        continue;
      }
      // core:MODULE:default | core:MODULE:allow-X | core:MODULE:deny-X
      bool matched = false;
      if (perm.rfind("core:", 0) == 0) {
        auto rest = std::string_view(perm).substr(5);
        auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
          std::string module(rest.substr(0, colon));
          // For command "set_title" in module "window", the accepted permissions are
          // "core:window:default" (when it is in the default set), "core:window:allow-set-title"
          // and "core:window:deny-set-title".
          std::string what(rest.substr(colon + 1));
          for (const auto& c : catalogue) {
            if (c.module != module) continue;
            if (what == "default" && c.in_default_set) {
              add(out.allowed, c);
              matched = true;
            } else if (what == "allow-" + dashed(c.command)) {
              add(out.allowed, c);
              matched = true;
            } else if (what == "deny-" + dashed(c.command)) {
              add(out.denied, c);
              matched = true;
            }
          }
        }
      }
      // A permission that adds nothing fails the whole resolution. This includes "default" for a
      // module with no default members.
      if (!matched) return fail("unknown permission \"" + perm + "\" in capability \"" + cap.identifier + "\"");
    }
  }
  return out;
}

}  // namespace lumora::fw
