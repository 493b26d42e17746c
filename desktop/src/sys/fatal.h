#pragma once
// The end of the process after an unrecoverable start-up failure.
#include <string_view>

#include "lumora/framework/fatal.h"

namespace lumora::sys {

// Writes the message and a line break to standard error and ends the process at once with
// exit status 101, without running destructors or exit handlers.
[[noreturn]] inline void fatal(std::string_view message) { fw::fatal(message); }

}  // namespace lumora::sys
