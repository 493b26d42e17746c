#pragma once
// The opening commands and the folder picker: each hands a path or a link to the desktop.
#include <string>

#include "commands/command_result.h"

namespace lumora::commands {

CommandResult open_file(const std::string& path);
CommandResult open_folder(const std::string& path);
CommandResult reveal_path(const std::string& path);
CommandResult open_external_url(const std::string& url);
// The chosen folder's path, or null when the dialog was cancelled.
CommandResult pick_folder();

}  // namespace lumora::commands
