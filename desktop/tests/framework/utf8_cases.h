#pragma once
// Byte sequences at the edges of Unicode's table of well-formed UTF-8, and whether each is.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lumora::fw::test {

struct Utf8Case {
  std::string bytes;
  bool valid;
};

inline const Utf8Case kUtf8Cases[] = {
    {"", true},
    {"plain ASCII", true},
    {std::string("NUL\0inside", 10), true},
    {"\x7f", true},
    {"\x80", false},                 // a continuation byte alone
    {"\xc0\x80", false},             // overlong NUL
    {"\xc1\xbf", false},             // overlong
    {"\xc2\x80", true},              // U+0080
    {"\xdf\xbf", true},              // U+07FF
    {"\xc2", false},                 // cut short
    {"\xc2\x41", false},             // no continuation
    {"\xe0\x9f\xbf", false},         // overlong three-byte form
    {"\xe0\xa0\x80", true},          // U+0800
    {"\xe4\xb8\xad\xe6\x96\x87", true},  // 中文
    {"\xed\x9f\xbf", true},          // U+D7FF
    {"\xed\xa0\x80", false},         // U+D800, a surrogate
    {"\xed\xbf\xbf", false},         // U+DFFF
    {"\xee\x80\x80", true},          // U+E000
    {"\xef\xbf\xbe", true},          // U+FFFE, a noncharacter but well-formed
    {"\xef\xbf\xbf", true},          // U+FFFF
    {"\xef\xbf", false},             // cut short
    {"\xf0\x8f\xbf\xbf", false},     // overlong four-byte form
    {"\xf0\x90\x80\x80", true},      // U+10000
    {"\xf0\x9f\x98\x80", true},      // an emoji
    {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
    {"\xf4\x90\x80\x80", false},     // above U+10FFFF
    {"\xf5\x80\x80\x80", false},     // a byte that starts nothing
    {"\xff", false},
    {"\xf0\x9f\x98", false},         // cut short at the end
    {"ok\xe4\xb8\xad\x80", false},   // a stray continuation after a whole character
};

// The bytes in hex, to name a case.
inline std::string hex_of(std::string_view bytes) {
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x} ", b);
  return hex;
}

}  // namespace lumora::fw::test
