#pragma once
// The system's own wording of an OS error number, the text every sys failure carries.
#include "lumora/framework/os_error.h"

namespace lumora::sys {

using fw::os_error_text;

}  // namespace lumora::sys
