#include "commands/text.h"

#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>

#include "sys/utf8.h"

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
