#include "lib/notices.h"

#include <cstdio>

namespace lumora::lib {

std::string tray_not_shown_notice(const fw::TrayNotShown& fact) {
  // No tray at all waits for one to start; a refused icon waits for the tray to take it.
  const char* until = fact.cause == fw::TrayNotShown::Cause::NoTray ? "one appears" : "it shows";
  return "lumora: " + fact.text + "; the window minimizes instead of hiding until " + until + "\n";
}

std::string data_folder_notice(const fw::Error& fact) {
  return "lumora: " + fact.text + "; settings and history will not be kept\n";
}

void report_data_folder_unusable(const fw::Error& fact) { print_notice(data_folder_notice(fact)); }

void print_notice(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace lumora::lib
