#pragma once
// The end of the process after a failure nothing can recover from.
#include <string_view>

namespace lumora::fw {

// Writes the message and a line break to standard error and ends the process at once with
// exit status 101, without running destructors or exit handlers: other threads may still
// be using what those would free.
[[noreturn]] void fatal(std::string_view message);

}  // namespace lumora::fw
