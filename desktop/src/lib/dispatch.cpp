#include "lib/dispatch.h"

namespace lumora::lib {

bool dispatch_command(fw::Invocation) { return false; }

}  // namespace lumora::lib
