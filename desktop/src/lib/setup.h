#pragma once
#include "lumora/framework/app.h"
#include "lumora/framework/result.h"

namespace lumora::lib {

// The setup hook: called once at the event loop's first event, after window "main" exists.
fw::Result<> setup_app(fw::App& app);

}  // namespace lumora::lib
