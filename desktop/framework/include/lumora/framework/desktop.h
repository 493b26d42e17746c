#pragma once
// The desktop's own facilities the page's commands hand things to: the default handler,
// the file manager and the native folder dialog. Each call runs on the event-loop thread
// and returns once the hand-over is done (the dialog: once the user has closed it).
#include <optional>
#include <string>
#include <string_view>

#include "lumora/framework/result.h"

namespace lumora::fw {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens a file path (relative ones against the working directory) or an address with the
  // program registered for it. The error text is the system's own.
  virtual Result<> open_path(std::string_view path) = 0;
  virtual Result<> open_uri(std::string_view uri) = 0;
  // Shows a folder in the file manager.
  virtual Result<> show_folder(std::string_view folder) = 0;
  // Shows a file's folder in the file manager with the file selected where the file manager
  // can do that.
  virtual Result<> show_file(std::string_view file) = 0;
  // A modal folder dialog without owner window; nothing when cancelled.
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
};

}  // namespace lumora::fw
