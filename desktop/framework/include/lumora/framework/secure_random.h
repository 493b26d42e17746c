#pragma once
// The operating system's cryptographically secure random source.
#include <cstddef>

#include "lumora/framework/result.h"

namespace lumora::fw {

// Fills buf with `len` bytes from the system's secure source: getrandom(2), which blocks only
// until the kernel's pool is first initialised, and /dev/urandom on kernels without it. The
// error text is the system's own wording with the error number.
Result<> secure_random(void* buf, std::size_t len);

}  // namespace lumora::fw
