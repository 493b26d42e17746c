/*
 * Checks parse_semver against the semantic-versioning grammar: three numeric parts, then an
 * optional '-' pre-release and an optional '+' build part, compared field by field as a SemVer.
 */
#include <gtest/gtest.h>

#include "lumora/framework/semver.h"

namespace lumora::fw {
namespace {

TEST(SemVer, ParsesCoreWithOptionalPreReleaseAndBuild) {
  struct Case {
    const char* text;
    SemVer want;
  } cases[] = {
      {"0.4.7", {0, 4, 7, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", {1, 0, 0, "", "build.5"}},
      {"1.0.0-rc.1+001", {1, 0, 0, "rc.1", "001"}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v.value(), c.want) << c.text;
  }
}

// Rejected forms include leading zeros in a numeric part or in a numeric pre-release identifier
// ("01.4.7", "0.4.7-01"), an empty identifier ("0.4.7-", "0.4.7-a..b"), a 'v' prefix, surrounding
// spaces, a sign, and a number too large to hold. A build part may still start with zero, as "001"
// parses above.
TEST(SemVer, RejectsMalformedVersions) {
  for (const char* text : {"", "0.4", "0.4.7.0", "v0.4.7", "01.4.7", "0.4.x", "0.4.7-", "0.4.7-01", "0.4.7+",
                           "0.4.7-a..b", " 0.4.7", "0.4.7 ", "-1.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(text).ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace lumora::fw
