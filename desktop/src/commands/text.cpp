#include "commands/text.h"

#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>

namespace lumora::commands {

std::string to_upper_unicode(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // "" is ICU's root locale: no Turkish dotted I or other locale-specific mapping.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_SUCCESS(status) && utf8.size() < INT32_MAX) {
    const auto length = static_cast<int32_t>(utf8.size());
    // A character may become up to three, each up to four bytes.
    std::string out(utf8.size() * 3 + 4, '\0');
    int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                     length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      out.assign(static_cast<std::size_t>(n), '\0');
      n = ucasemap_utf8ToUpper(map.get(), out.data(), n, utf8.data(), length, &status);
    }
    if (U_SUCCESS(status)) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
  }
  // ICU only fails here when memory runs out; ASCII letters are the part that matters then.
  std::string out(utf8);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// The allowed range of the second byte of a sequence led by `lead` (Unicode Table 3-7);
// later continuation bytes are always 80..BF.
struct SecondByte {
  unsigned char lo, hi;
};

int sequence_length(unsigned char lead, SecondByte& second) {
  second = {0x80, 0xBF};
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) second = {0xA0, 0xBF};
  if (lead == 0xED) second = {0x80, 0x9F};
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) second = {0x90, 0xBF};
  if (lead == 0xF4) second = {0x80, 0x8F};
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // 80..C1 and F5..FF never start a sequence
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    SecondByte second{};
    const int length = sequence_length(lead, second);
    if (length == 1) {
      out.push_back(bytes[i++]);
      continue;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a misfit ends the (invalid) subpart without
    // being consumed, so it starts the next sequence.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(length) && i + taken < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char lo = taken == 1 ? second.lo : 0x80;
      const unsigned char hi = taken == 1 ? second.hi : 0xBF;
      if (b < lo || b > hi) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(length)) {
      out.append(bytes.substr(i, taken));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

}  // namespace lumora::commands
