#pragma once
// The opening commands and the folder picker: each hands a path or a link to the desktop's
// default handler, its file manager or its folder dialog, and answers null (pick_folder: the
// chosen path) or the command's failure text with the desktop's own error text in it.
#include <string>

#include "commands/command_result.h"
#include "lumora/framework/desktop.h"

namespace lumora::commands {

// The folder dialog's title.
inline constexpr const char* kPickFolderTitle = "选择笔记保存目录";

// Opens the path with its default program; no test of its own, the handler decides.
CommandResult open_file(fw::Desktop& desktop, const std::string& path);
// Shows the folder that holds a file, or the folder itself.
CommandResult open_folder(fw::Desktop& desktop, const std::string& path);
// Shows a file selected in its folder, or a folder itself.
CommandResult reveal_path(fw::Desktop& desktop, const std::string& path);
// Opens a web or mail link in its default program; links of any other scheme are refused.
CommandResult open_external_url(fw::Desktop& desktop, const std::string& url);
// The chosen folder's path, or null when the dialog was cancelled.
CommandResult pick_folder(fw::Desktop& desktop);

}  // namespace lumora::commands
