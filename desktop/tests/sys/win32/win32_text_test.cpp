// UTF-8 and UTF-16 at the Win32 boundary, and the system's error texts. Windows only: these
// are the conversions and messages of the Win32 calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"
#include "sys/env.h"
#include "sys/utf8.h"

namespace lumora::sys {
namespace {

using fw::win32::narrow;
using fw::win32::widen;

// Round trips must be exact, even beyond the BMP; malformed input on either side must come out as
// the replacement bytes, not be dropped.
TEST(SysWin32Text, ConvertsBothWaysAndReplacesWhatIsNotUnicode) {
  const std::string texts[] = {"", "ascii", "中文 笔记", "straße", "😀 outside the BMP"};
  for (const auto& t : texts) EXPECT_EQ(narrow(widen(t)), t) << t;
  EXPECT_EQ(widen("😀").size(), 2u);  // a surrogate pair
  // A lone high surrogate between two letters.
  EXPECT_EQ(narrow(std::wstring(L"a\xD800z")), "a\xEF\xBF\xBDz");
  // A byte that cannot appear in UTF-8, widened then narrowed.
  EXPECT_EQ(narrow(widen("a\xFFz")), "a\xEF\xBF\xBDz");
  EXPECT_TRUE(fw::win32::is_valid_utf16(L"a\xD83D\xDE00"));
  // A low surrogate before its high one is out of order.
  EXPECT_FALSE(fw::win32::is_valid_utf16(L"\xDE00\xD83D"));
}

TEST(SysWin32Env, AValueThatIsNotUnicodeStaysRecognisable) {
  // A lone low surrogate: get_env must still return the value, and not as valid UTF-8.
  SetEnvironmentVariableW(L"LUMORA_SYS_TEST_BAD", L"C:\\x\xDC00y");
  auto bad = get_env("LUMORA_SYS_TEST_BAD");
  SetEnvironmentVariableW(L"LUMORA_SYS_TEST_BAD", L"C:\\\x7B14\x8BB0");
  auto good = get_env("LUMORA_SYS_TEST_BAD");
  SetEnvironmentVariableW(L"LUMORA_SYS_TEST_BAD", nullptr);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(is_valid_utf8(*bad));
  EXPECT_EQ(good, "C:\\笔记");
  EXPECT_EQ(get_env("LUMORA_SYS_TEST_BAD"), std::nullopt);
  // Set but empty is not unset.
  SetEnvironmentVariableW(L"LUMORA_SYS_TEST_EMPTY", L"");
  EXPECT_EQ(get_env("LUMORA_SYS_TEST_EMPTY"), std::optional<std::string>(""));
  SetEnvironmentVariableW(L"LUMORA_SYS_TEST_EMPTY", nullptr);
}

TEST(SysWin32OsError, IsTheSystemsMessageWithoutItsLineBreakThenTheNumber) {
  // Two file errors and two Winsock errors; all must have the same shape.
  for (int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{WSAECONNREFUSED}, int{WSAETIMEDOUT}}) {
    const std::string text = fw::os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // Strictly longer, so some message precedes the suffix.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    // Only the suffix's one space may separate message and number.
    EXPECT_NE(message.back(), ' ');
    EXPECT_TRUE(is_valid_utf8(message));
  }
}

}  // namespace
}  // namespace lumora::sys
