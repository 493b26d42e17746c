#pragma once
// Text handling the relay needs on the way out (the method) and on the way back (the answer).
#include <string>
#include <string_view>

namespace lumora::commands {

// Full Unicode upper-casing with the root locale's rules, so the result never depends on
// the user's locale: "post" -> "POST", "ß" -> "SS", "ﬁ" -> "FI".
std::string to_upper_unicode(std::string_view utf8);

// Decodes bytes as UTF-8; each maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace lumora::commands
