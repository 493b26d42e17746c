/*
 * Upper-cases UTF-8 through a generated Unicode table and decodes bytes as UTF-8, replacing
 * invalid parts with U+FFFD. Both functions walk the input by lead byte, using sys::utf8_lead for
 * the sequence length and sys::utf8_fits for each continuation byte. The table is copied and
 * sorted on first use, then searched with lower_bound.
 */
#include "commands/text.h"

#include <algorithm>
#include <vector>

#include "commands/upper_table.h"
#include "sys/utf8.h"

namespace lumora::commands {

namespace {

// The generated table, sorted once for lookups.
const std::vector<UpperEntry>& upper_entries() {
  // A function-local static, so the copy and sort happen once, with initialization that C++ makes
  // thread-safe.
  static const std::vector<UpperEntry> sorted = [] {
    std::vector<UpperEntry> v(kUpperTable, kUpperTable + kUpperTableSize);
    std::sort(v.begin(), v.end(), [](const UpperEntry& a, const UpperEntry& b) { return a.from < b.from; });
    return v;
  }();
  return sorted;
}

}  // namespace

std::string to_upper_unicode(std::string_view utf8) {
  const auto& table = upper_entries();
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      // ASCII takes a fast path in which only a-z change.
      out += (b0 >= 'a' && b0 <= 'z') ? static_cast<char>(b0 - 'a' + 'A') : static_cast<char>(b0);
      ++i;
      continue;
    }
    const sys::Utf8Lead lead = sys::utf8_lead(b0);
    // A sequence is well formed only if the lead byte is valid and all its continuation bytes are
    // present and fit.
    bool well_formed = lead.length != 0 && utf8.size() - i >= lead.length;
    // The lead byte keeps 7 minus length bits. For the 2-byte lead 0xC3, the mask 0x1F leaves 3;
    // with continuation byte 0x9F, the code point is (3<<6)|0x1F = 0xDF.
    char32_t cp = b0 & (0x7F >> lead.length);
    for (std::size_t k = 1; well_formed && k < lead.length; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      well_formed = sys::utf8_fits(lead, k, b);
      cp = (cp << 6) | (b & 0x3F);
    }
    // Bytes that are no character stay as they are.
    if (!well_formed) {
      // Only the lead byte is copied. The loop resumes at the next byte, so any stray continuation
      // bytes are copied one at a time.
      out += utf8[i++];
      continue;
    }
    auto it = std::lower_bound(table.begin(), table.end(), cp,
                               [](const UpperEntry& e, char32_t c) { return e.from < c; });
    if (it != table.end() && it->from == cp) {
      // Zero slots pad shorter mappings and are skipped, so one entry writes one to three code
      // points.
      for (char32_t to : it->to)
        if (to != 0) sys::append_utf8(out, to);
    } else {
      // Characters the table does not list are copied as their original bytes.
      out.append(utf8.substr(i, lead.length));
    }
    i += lead.length;
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const sys::Utf8Lead lead = sys::utf8_lead(static_cast<unsigned char>(bytes[i]));
    if (lead.length == 1) {
      out.push_back(bytes[i++]);
      continue;
    }
    // A byte that cannot start a sequence becomes one replacement character.
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a misfit ends the (invalid) subpart without
    // being consumed, so it starts the next sequence.
    std::size_t taken = 1;
    while (taken < lead.length && i + taken < bytes.size() &&
           sys::utf8_fits(lead, taken, static_cast<unsigned char>(bytes[i + taken]))) {
      ++taken;
    }
    // A truncated or misfitting sequence gives one U+FFFD for the bytes taken. E2 82 41 gives
    // U+FFFD, then 'A'.
    if (taken == lead.length) {
      out.append(bytes.substr(i, taken));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

}  // namespace lumora::commands
