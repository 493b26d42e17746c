#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>
#include <cstdint>

#include "lumora/framework/result.h"

namespace lumora::sys {

// Fills buf with `len` bytes from the system's secure source (getrandom(2); it blocks only
// until the kernel's pool is first initialised).
fw::Result<> secure_random(void* buf, std::size_t len);

}  // namespace lumora::sys
