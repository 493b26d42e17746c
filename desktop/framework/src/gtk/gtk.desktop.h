#pragma once
#include <gtk/gtk.h>

#include "lumora/framework/desktop.h"

namespace lumora::fw::gtk {

// GIO's default handlers, the freedesktop file-manager interface and GTK's native dialog.
class GtkDesktop final : public Desktop {
 public:
  Result<> open_path(std::string_view path) override;
  Result<> open_uri(std::string_view uri) override;
  Result<> show_folder(std::string_view folder) override;
  Result<> show_file(std::string_view file) override;
  std::optional<std::string> pick_folder(std::string_view title) override;

  // Closes the folder dialog if one is open; its pick_folder then answers nothing.
  void close_dialogs();

 private:
  GtkFileChooserNative* open_dialog_ = nullptr;  // the dialog pick_folder is waiting on
};

}  // namespace lumora::fw::gtk
