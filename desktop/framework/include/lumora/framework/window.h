#pragma once
// The window handle the shell's own logic works with. Each platform backend (GTK, Win32)
// implements it for real; tests implement it with recording fakes.
#include <functional>
#include <memory>
#include <string>

#include "lumora/framework/result.h"

namespace lumora::fw {

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Resized,
  Moved,
  Focused,
  ScaleFactorChanged,
  ThemeChanged,
  DragEnter,
  DragOver,
  DragDrop,
  DragLeave,
};

// Handed to the window-event handler with a close request: calling prevent_close()
// keeps the window from being closed.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  CloseRequest* close = nullptr;  // set only for CloseRequested
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;

  // Replaces the window's event handler; it is called on the event-loop thread for every
  // event of the window and kept for as long as the window exists.
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
};

}  // namespace lumora::fw
