/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page functions and checks that UTF-16
 * surrogates are paired. Each conversion measures first and then fills an output of exactly that
 * size.
 */
#include "lumora/framework/win32/utf16.h"

#include <windows.h>

namespace lumora::fw::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call passes no buffer and only answers the needed count of wide characters.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool is_valid_utf16(std::wstring_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const wchar_t c = utf16[i];
    // A high surrogate must be followed by a low one, which is then skipped, and a lone low
    // surrogate is refused. L"\xD83D\xDE00" passes, while L"\xDE00" and a trailing L"\xD83D" fail.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace lumora::fw::win32
