/*
 * Parses version text into SemVer. It cuts off the build metadata after the first '+', then the
 * pre-release after the first '-' of what remains, then reads exactly three dot-separated numbers.
 * Any invalid section fails with the whole text quoted.
 */
#include "lumora/framework/semver.h"

#include <charconv>

namespace lumora::fw {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A dot-separated list of non-empty identifiers; numeric ones without leading zeros when
// `numeric_rule` (pre-release) is on.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // A part between two dots, or after a trailing one, is empty and fails.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Only pre-release forbids leading zeros: "-rc.01" fails, while "+001" passes.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes but "01" does not. from_chars rejects values beyond 64 bits, so an overflowing
  // number fails.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // '+' is cut first, so in "1.0.0+x-y" the '-' stays in the build metadata.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    core = core.substr(0, plus);
  }
  // The first '-' starts the pre-release, and '-' is allowed inside it: "1.0.0-rc-1" has
  // pre-release "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("invalid pre-release in version \"" + std::string(text) + "\"");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    std::string_view num = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(num, *parts[i]))
      return fail("invalid version \"" + std::string(text) + "\"");
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

}  // namespace lumora::fw
