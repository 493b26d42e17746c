#pragma once
// UTF-8 inside, UTF-16 at every Win32 call: the two conversions, for the Windows build only.
#include <string>
#include <string_view>

namespace lumora::fw::win32 {

// Ill-formed UTF-8 turns into U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates turn into U+FFFD.
std::string narrow(std::wstring_view utf16);
// Whether the UTF-16 text is well-formed (no unpaired surrogate), i.e. valid Unicode.
bool is_valid_utf16(std::wstring_view utf16);

}  // namespace lumora::fw::win32
