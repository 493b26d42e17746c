#pragma once
#include "lumora/framework/invoke.h"

namespace lumora::lib {

// The invoke handler: answers the application's own commands; false leaves any other
// name to the framework's not-found rejection.
bool dispatch_command(fw::Invocation invocation);

}  // namespace lumora::lib
