#pragma once
// The application handle handed to the setup hook, the tray handlers and the invoke handler.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/framework/desktop.h"
#include "lumora/framework/image.h"
#include "lumora/framework/result.h"
#include "lumora/framework/tray.h"
#include "lumora/framework/window.h"

namespace lumora::fw {

class App {
 public:
  virtual ~App() = default;

  // The window with this label together with its webview, or null when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Sends an event to every listener of the application (every page and native listener).
  virtual Result<> emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Ends the event loop and the process with this exit code. Never vetoed.
  virtual void exit(int code) = 0;

  virtual std::optional<Image> default_window_icon() const = 0;
  // The size in pixels the tray draws its icons at, for an icon made to fit it exactly; 0
  // where the platform has no one size and scales whatever it is given.
  virtual int tray_icon_size() const { return 0; }

  virtual Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled,
                                          std::optional<std::string> accelerator) = 0;
  virtual Result<MenuItem> make_separator() = 0;
  virtual Result<Menu> make_menu(std::vector<MenuItem> items) = 0;
  // Shows the icon and keeps it (and its menu) registered until the application ends. Fails
  // only when the icon cannot be made. An icon that no tray shows yet is kept all the same
  // and shows as soon as it can; the answer then says why it does not show now.
  virtual Result<std::optional<TrayNotShown>> build_tray(TrayConfig config) = 0;
  // Whether a tray shows one of the application's icons right now. Without one, a hidden
  // window has no way back. Platforms whose notification area is always there keep this.
  virtual bool tray_shown() const { return true; }

  // The default handler, the file manager and the folder dialog.
  virtual Desktop& desktop() = 0;

  // The managed value of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_by_type(std::type_index(typeid(T))));
  }

 protected:
  virtual std::shared_ptr<void> state_by_type(std::type_index type) const = 0;
};

}  // namespace lumora::fw
