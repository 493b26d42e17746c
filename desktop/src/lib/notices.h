#pragma once
// What the shell tells its user on standard error when the framework reports a fact it runs
// on without: the framework says what happened, the shell what follows from it here.
#include <string>

#include "lumora/framework/result.h"
#include "lumora/framework/tray.h"

namespace lumora::lib {

// No tray shows the icon: until one does, the close rules without a tray apply (close.h).
std::string tray_not_shown_notice(const fw::TrayNotShown& fact);

// The folder of the page's stored data cannot be used: the page's settings and history last
// only this run.
std::string data_folder_notice(const fw::Error& fact);

// The handler the shell gives the framework's builder: prints data_folder_notice.
void report_data_folder_unusable(const fw::Error& fact);

// Writes one notice, a whole line, to standard error.
void print_notice(const std::string& line);

}  // namespace lumora::lib
