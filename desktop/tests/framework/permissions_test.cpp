/*
 * Tests the built-in command catalogue and the permission check built on it. builtin_catalogue
 * lists each command by module with a flag for its module's default set. resolve_capabilities
 * expands a capability's permission strings, such as "core:default" or
 * "core:window:allow-start-dragging", into allowed and denied tables keyed by CommandKey.
 * is_allowed checks one call's origin against such a table, and label_matches is the glob used for
 * window and webview labels.
 */
#include "lumora/framework/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lumora/framework/context.h"

namespace lumora::fw {
namespace {

// Per-module tally of commands and how many of them are in the default set. The defaulted ==
// allows comparing whole maps.
struct Counts {
  int commands = 0;
  int in_default_set = 0;
  bool operator==(const Counts&) const = default;
};

// Gives gtest a readable form for a mismatching Counts inside the map.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.commands << " commands, " << c.in_default_set << " default";
}

// The module counts sum to 165 commands (16+4+5+22+8+1+12+18+79), of which 92 are in default sets
// (8+4+5+22+8+1+12+4+28).
TEST(BuiltinCatalogue, HasTheNineCoreModulesWithTheirDefaultSets) {
  std::map<std::string, Counts> counts;
  for (const auto& c : builtin_catalogue()) {
    counts[c.module].commands++;
    if (c.in_default_set) counts[c.module].in_default_set++;
  }
  const std::map<std::string, Counts> expected = {
      {"app", {16, 8}},   {"event", {4, 4}},   {"image", {5, 5}},      {"menu", {22, 22}},     {"path", {8, 8}},
      {"resources", {1, 1}}, {"tray", {12, 12}}, {"webview", {18, 4}}, {"window", {79, 28}},
  };
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(builtin_catalogue().size(), 165u);
}

TEST(BuiltinCatalogue, KeysAreUniqueAndSnakeCase) {
  // Permission names spell '_' as '-', so a name with '-' or a repeated key would make
  // two commands answer to one permission.
  std::set<CommandKey> seen;
  // A lowercase letter, then lowercase letters or digits, with single underscores between groups.
  // "set_title" matches, while "set-title", "set__title", "_x" and "x_" do not.
  const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  for (const auto& c : builtin_catalogue()) {
    SCOPED_TRACE(c.module + "|" + c.command);
    // set::insert returns false in .second when the key was already present.
    EXPECT_TRUE(seen.insert({c.module, c.command}).second) << "duplicate";
    EXPECT_TRUE(std::regex_match(c.command, snake));
  }
}

TEST(BuiltinCatalogue, HoldsEveryCommandThePageApiCalls) {
  const std::string& script = page_api_script();
  std::set<CommandKey> called;
  // The trailing single quote means only a whole quoted "plugin:<module>|<command>" string counts.
  // For example, 'plugin:window|set_title' yields the key (window, set_title).
  const std::regex direct("plugin:([a-z_]+)\\|([a-z_]+)'");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), direct); it != std::sregex_iterator(); ++it)
    called.insert({(*it)[1].str(), (*it)[2].str()});
  // The window handle's methods come from one list of names.
  auto begin = script.find("var names = [");
  ASSERT_NE(begin, std::string::npos);
  auto end = script.find("];", begin);
  const std::string names = script.substr(begin, end - begin);
  // Every single-quoted name in that list is taken as a command of the window module.
  const std::regex quoted("'([a-z_]+)'");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), quoted); it != std::sregex_iterator(); ++it)
    called.insert({"window", (*it)[1].str()});
  // A floor on the number of keys found, so that regexes matching nothing cannot let the catalogue
  // check below pass with nothing to check.
  ASSERT_GE(called.size(), 25u);

  std::set<CommandKey> catalogue;
  for (const auto& c : builtin_catalogue()) catalogue.insert({c.module, c.command});
  for (const auto& key : called) EXPECT_TRUE(catalogue.count(key)) << key.module << "|" << key.command;
}

// Grants the "main" window the core default sets plus the window drag-start permission.
Capability main_capability() {
  return Capability{"main-capability", {"main"}, {}, true, {"core:default", "core:window:allow-start-dragging"}};
}

// Every module gets its default-set count, except window: 28 defaults plus start_dragging gives
// 29. That makes 92 + 1 = 93 allowed keys, with no denials.
TEST(ResolveCapabilities, DefaultSetsAndTheDragStartGiveTheGrantedTable) {
  auto r = resolve_capabilities({main_capability()});
  ASSERT_TRUE(r.ok()) << r.error().text;
  std::map<std::string, int> granted;
  for (const auto& [key, grants] : r.value().allowed) granted[key.module]++;
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4}, {"image", 5},    {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29},
  };
  EXPECT_EQ(granted, expected);
  EXPECT_EQ(r.value().allowed.size(), 93u);
  EXPECT_TRUE(r.value().denied.empty());
}

// The cases are an unknown command, an unknown module, a name spelled with '_' instead of '-', a
// missing "core:" prefix, and a bare "core". Each must fail with the permission and the capability
// id in the message.
TEST(ResolveCapabilities, UnknownPermissionsAreErrors) {
  for (std::string perm : {"core:window:allow-fly", "core:nowhere:default", "core:window:allow-start_dragging",
                           "window:default", "core"}) {
    SCOPED_TRACE(perm);
    Capability cap = main_capability();
    cap.permissions.push_back(perm);
    auto r = resolve_capabilities({cap});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "unknown permission \"" + perm + "\" in capability \"main-capability\"");
  }
}

// The table is built by hand, with a Grant holding window labels, webview labels and a context. A
// Local grant refuses an origin whose last field is false. The listen grant names no window but a
// webview pattern, so it goes by the webview label alone: window "w" with webview "page-1" passes,
// while window "page-1" with webview "other" does not.
TEST(IsAllowed, NeedsAMatchingGrantAndNoMatchingDenial) {
  ResolvedPermissions table;
  const CommandKey query{"window", "is_maximized"}, setter{"window", "set_title"}, listen{"event", "listen"};
  table.allowed[query] = {Grant{{"main"}, {}, ExecutionContext::Local}};
  table.allowed[setter] = {Grant{{"main"}, {}, ExecutionContext::Local}};
  // The "*" denial matches every window, so set_title is refused from "main" even though it is
  // allowed there.
  table.denied[setter] = {Grant{{"*"}, {}, ExecutionContext::Local}};
  table.allowed[listen] = {Grant{{}, {"page-*"}, ExecutionContext::Remote}};

  struct Case {
    const char* name;
    CommandKey key;
    CallOrigin from;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"granted query from main", query, {"main", "main", true}, true},
      {"another window label", query, {"settings", "settings", true}, false},
      {"label differs in case", query, {"Main", "Main", true}, false},
      {"remote page in main", query, {"main", "main", false}, false},
      {"not in the table", {"window", "close"}, {"main", "main", true}, false},
      {"denied beats allowed", setter, {"main", "main", true}, false},
      {"webview pattern", listen, {"w", "page-1", true}, true},
      {"remote grant admits remote pages", listen, {"w", "page-1", false}, true},
      {"webview pattern mismatch", listen, {"page-1", "other", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_allowed(table, c.key, c.from), c.allowed);
  }
}

// '*' matches any run of characters, including none, and '?' exactly one. Matching is
// case-sensitive and covers the whole label. "*a*b" fails on "aaaba" because the label must end in
// b, and "main-*" fails on "main" because the literal '-' must be present.
TEST(LabelMatches, PlainPatternsMatchExactlyAndWildcardsGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},       {"main", "Main", false},     {"main", "main2", false},
      {"main", "mai", false},       {"main", "", false},         {"", "", true},
      {"", "main", false},          {"*", "", true},             {"*", "anything", true},
      {"ma*", "main", true},        {"ma*", "ma", true},         {"*in", "main", true},
      {"m*n", "main", true},        {"m*n", "mains", false},     {"m?in", "main", true},
      {"m?in", "min", false},       {"?", "", false},            {"*a*a*", "banana", true},
      {"*a*b", "aaab", true},       {"*a*b", "aaaba", false},    {"main-*", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches);
  }
}

}  // namespace
}  // namespace lumora::fw
