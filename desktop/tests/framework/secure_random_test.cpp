// The system's secure random source and the end of the process after a fatal failure.
#include "lumora/framework/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lumora/framework/fatal.h"

namespace lumora::fw {
namespace {

bool all_zero(std::vector<unsigned char>::const_iterator from, std::vector<unsigned char>::const_iterator to) {
  return std::all_of(from, to, [](unsigned char c) { return c == 0; });
}

TEST(SecureRandom, FillsTheWholeOfALargeBuffer) {
  // getrandom(2) may hand out less than asked for beyond 256 bytes; the rest must follow.
  std::vector<unsigned char> buf(1 << 20, 0);
  auto r = secure_random(buf.data(), buf.size());
  ASSERT_TRUE(r.ok()) << r.error().text;
  // 64 zero bytes from the source have odds of 2^-512.
  EXPECT_FALSE(all_zero(buf.end() - 64, buf.end()));
  EXPECT_FALSE(all_zero(buf.begin(), buf.begin() + 64));
}

TEST(SecureRandom, TwoDrawsDiffer) {
  std::vector<unsigned char> a(32), b(32);
  ASSERT_TRUE(secure_random(a.data(), a.size()).ok());
  ASSERT_TRUE(secure_random(b.data(), b.size()).ok());
  EXPECT_NE(a, b);
}

TEST(Fatal, WritesTheMessageAsOneLineAndExitsWith101) {
  EXPECT_EXIT(fatal("the sky fell: 42"), testing::ExitedWithCode(101), "^the sky fell: 42\n$");
}

}  // namespace
}  // namespace lumora::fw
