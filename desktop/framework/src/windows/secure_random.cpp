/*
 * Fills a caller's buffer with random bytes from the system's preferred generator; the first
 * negative status ends the call with that status code in the failure text.
 */
#include "lumora/framework/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

namespace lumora::fw {

// The system's preferred generator (BCRYPT_USE_SYSTEM_PREFERRED_RNG), in chunks a ULONG holds.
Result<> secure_random(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // Longer requests are split so each length fits a ULONG: 0x50000001 bytes go out as
    // 0x40000000, then 0x10000001.
    const ULONG chunk = len > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(len);
    const NTSTATUS status = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail(fmt::format("BCryptGenRandom failed (status 0x{:08X})", static_cast<unsigned long>(status)));
    out += chunk;
    len -= chunk;
  }
  return success();
}

}  // namespace lumora::fw
