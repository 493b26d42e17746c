/*
 * Renders texts, paths and string lists in a quoted, escaped form for diagnostic records.
 * debug_quote walks the text one UTF-8 sequence at a time through utf8_sequence, escaping quotes,
 * backslashes and control characters and writing each byte that starts no valid sequence as \xHH.
 * debug_path converts a path to UTF-8 and quotes it, and debug_list quotes each element inside
 * brackets.
 */
#include "server/debug_form.h"

#include <fmt/format.h>

#include "sys/fs.h"
#include "sys/utf8.h"

namespace lumora::server {

namespace {

// The length of the well-formed UTF-8 sequence starting at text[i], or 0 if it is not one.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const sys::Utf8Lead lead = sys::utf8_lead(b0);
  if (lead.length == 1) {
    *cp = b0;
    return 1;
  }
  // An invalid lead byte, or a sequence cut short by the end of the text, returns 0 so the caller
  // escapes just this byte.
  if (lead.length == 0 || text.size() - i < lead.length) return 0;
  // The lead keeps 5, 4 or 3 value bits for a sequence of 2, 3 or 4 bytes.
  char32_t value = b0 & (0x7F >> lead.length);
  for (std::size_t k = 1; k < lead.length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (!sys::utf8_fits(lead, k, b)) return 0;
    // Each continuation byte adds its low 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return lead.length;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = utf8_sequence(text, i, &cp);
    // Only the first byte is escaped and decoding resumes at the next one, so one bad byte does
    // not swallow the valid text after it.
    if (len == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // Copies the original bytes rather than re-encoding cp.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return debug_quote(sys::path_to_utf8(path)); }

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += debug_quote(items[k]);
  }
  out += ']';
  return out;
}

}  // namespace lumora::server
