#pragma once
// The system's own wording of an OS error number, the text every OS failure carries.
#include <string>

namespace lumora::fw {

// E.g. "Connection refused (os error 111)".
std::string os_error_text(int err);

}  // namespace lumora::fw
