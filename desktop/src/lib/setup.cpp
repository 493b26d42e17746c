#include "lib/setup.h"

namespace lumora::lib {

fw::Result<> setup_app(fw::App&) { return fw::success(); }

}  // namespace lumora::lib
