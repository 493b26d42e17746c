#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lumora/framework/result.h"

namespace lumora::fw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part after '-', empty when none
  std::string build;  // build part after '+', empty when none
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (semver.org 2.0.0 rules).
Result<SemVer> parse_semver(std::string_view text);

}  // namespace lumora::fw
