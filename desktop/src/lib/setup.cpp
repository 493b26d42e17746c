#include "lib/setup.h"

#include <memory>
#include <utility>

#include "lib/close.h"
#include "lib/tray.h"
#include "sys/log.h"

namespace lumora::lib {

fw::Result<> setup_app(fw::App& app) {
  // Without a tray the program still runs; the window's own buttons remain.
  if (auto tray = create_tray(app); !tray)
    sys::logger("lumora_lib")->error("初始化系统托盘失败: {}", tray.error().text);

  auto main = app.get_window("main");
  if (!main) return fw::success();
  // The handler owns a second handle of the window, released only with the handler. The
  // window keeps its handler for as long as it exists, which is the rest of the process
  // since every close is refused.
  std::shared_ptr<fw::Window> handle = main;
  // The application outlives the window and its handler.
  main->on_window_event([&app, handle = std::move(handle)](const fw::WindowEvent& event) {
    handle_main_window_close(app, *handle, event);
  });
  return fw::success();
}

}  // namespace lumora::lib
