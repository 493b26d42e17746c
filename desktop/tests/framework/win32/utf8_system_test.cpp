// The framework's UTF-8 check answers as the system's own decoder does, so a webview's answer
// takes the same way as when the Windows backend asked MultiByteToWideChar.
#include <windows.h>

#include <gtest/gtest.h>

#include "framework/utf8_cases.h"
#include "lumora/framework/utf8.h"

namespace lumora::fw {
namespace {

TEST(Utf8, AgreesWithTheSystemsStrictDecoder) {
  for (const test::Utf8Case& c : test::kUtf8Cases) {
    if (c.bytes.empty()) continue;  // the system converts no empty text at all
    const bool system = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                            static_cast<int>(c.bytes.size()), nullptr, 0) > 0;
    EXPECT_EQ(is_valid_utf8(c.bytes), system) << test::hex_of(c.bytes);
  }
}

}  // namespace
}  // namespace lumora::fw
