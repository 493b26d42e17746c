// The one UTF-8 check of the framework and the shell: Unicode's table of well-formed byte
// sequences, byte by byte at its edges.
#include "lumora/framework/utf8.h"

#include <gtest/gtest.h>

#include "framework/utf8_cases.h"

namespace lumora::fw {
namespace {

TEST(Utf8, WellFormedByUnicodesTable) {
  for (const test::Utf8Case& c : test::kUtf8Cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << test::hex_of(c.bytes);
}

}  // namespace
}  // namespace lumora::fw
