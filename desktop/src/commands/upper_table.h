#pragma once
// The full upper-case forms of Unicode, generated at build time (cmake/unicode_upper.cmake).
#include <cstddef>

namespace lumora::commands {

// A code point and what it upper-cases to (up to three code points, the rest zero).
struct UpperEntry {
  char32_t from;
  char32_t to[3];
};

// Every code point whose upper-case form differs from itself, in no particular order.
extern const UpperEntry kUpperTable[];
extern const std::size_t kUpperTableSize;

}  // namespace lumora::commands
