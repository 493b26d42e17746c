/*
 * Checks UTF-8 byte by byte: the lead byte gives the sequence length, and utf8_fits tests each
 * following byte.
 */
#include "lumora/framework/utf8.h"

namespace lumora::fw {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(bytes[i]));
    // Length 0 rejects the lead, and a cut-off final sequence fails.
    if (lead.length == 0 || n - i < lead.length) return false;
    for (std::size_t k = 1; k < lead.length; ++k) {
      if (!utf8_fits(lead, k, static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += lead.length;
  }
  return true;
}

}  // namespace lumora::fw
