#pragma once
// UTF-8 well-formedness (Unicode's table of well-formed byte sequences): the one check behind
// every reader of raw bytes, the framework's webviews and the shell's own decoders alike.
#include <cstddef>
#include <string_view>

namespace lumora::fw {

// What a byte says when it starts a sequence: the sequence's length (1 for ASCII, 0 for a
// byte that never starts one: 80..C1 and F5..FF) and the allowed range of its second byte.
// The range rules out overlong forms (E0, F0), surrogates (ED) and code points above
// U+10FFFF (F4); every later byte is a continuation byte, 80..BF.
struct Utf8Lead {
  std::size_t length;
  unsigned char second_lo;
  unsigned char second_hi;
};

constexpr Utf8Lead utf8_lead(unsigned char b) {
  if (b < 0x80) return {1, 0x80, 0xBF};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0x80, 0xBF};
}

// Whether `b` may stand at position `k` (1 = the second byte) of the sequence `lead` starts.
constexpr bool utf8_fits(const Utf8Lead& lead, std::size_t k, unsigned char b) {
  return k == 1 ? (b >= lead.second_lo && b <= lead.second_hi) : (b >= 0x80 && b <= 0xBF);
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
// NUL is a character like any other, and no bytes at all are well-formed.
bool is_valid_utf8(std::string_view bytes);

}  // namespace lumora::fw
