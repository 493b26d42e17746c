#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/invoke.h"

namespace lumora::lib {

// The invoke handler: answers the application's own commands; false leaves any other
// name to the framework's not-found rejection. Called on the event-loop thread, one call at
// a time; `backend_api` hands its connection, request and response to the framework's
// worker and is answered from the loop when they are done.
bool dispatch_command(fw::Invocation invocation);

// The rejection of a `pick_folder` while another one's dialog is open or waiting to open.
inline constexpr std::string_view kFolderDialogBusyText = "选择目录的对话框已经打开";

// The call screen: refuses a call on arrival that must not wait its turn (see CallScreen).
std::optional<std::string> screen_command(std::string_view command, const std::vector<std::string>& pending);

}  // namespace lumora::lib
