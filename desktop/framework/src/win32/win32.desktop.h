#pragma once
#include "lumora/framework/desktop.h"

namespace lumora::fw::win32 {

// The shell's default handlers (ShellExecuteW), Explorer with a file selected
// (SHOpenFolderAndSelectItems) and the common item dialog picking a folder.
class WinDesktop final : public Desktop {
 public:
  Result<> open_path(std::string_view path) override;
  Result<> open_uri(std::string_view uri) override;
  Result<> show_folder(std::string_view folder) override;
  Result<> show_file(std::string_view file) override;
  std::optional<std::string> pick_folder(std::string_view title) override;
};

}  // namespace lumora::fw::win32
