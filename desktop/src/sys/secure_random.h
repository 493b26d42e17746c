#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>
#include <cstdint>

#include "lumora/framework/result.h"
#include "lumora/framework/secure_random.h"

namespace lumora::sys {

// Fills buf with `len` bytes from the system's secure source (getrandom(2); it blocks only
// until the kernel's pool is first initialised).
inline fw::Result<> secure_random(void* buf, std::size_t len) { return fw::secure_random(buf, len); }

}  // namespace lumora::sys
