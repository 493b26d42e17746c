#pragma once

namespace lumora::lib {

// Starts the backend supervisor, registers it with the framework, builds the application
// context on its own thread and hands the main thread to the event loop. Never returns.
[[noreturn]] void run();

}  // namespace lumora::lib
