#pragma once
// A thread with a stack of a chosen size, for work that needs more than the system's default.
#include <cstddef>
#include <functional>

#include "lumora/framework/result.h"

namespace lumora::sys {

// Runs `body` on a new thread whose stack holds `stack_bytes` and waits for it to end. The
// thread carries `name` where the system keeps one. Fails, `body` never run, with the
// system's text when no such thread can be made.
fw::Result<> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

}  // namespace lumora::sys
