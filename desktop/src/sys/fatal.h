#pragma once
// The end of the process after an unrecoverable start-up failure.
#include <string_view>

namespace lumora::sys {

// Writes the message and a line break to standard error and ends the process at once with
// exit status 101, without running destructors or exit handlers (what a Rust panic on the
// main thread gives).
[[noreturn]] void fatal(std::string_view message);

}  // namespace lumora::sys
