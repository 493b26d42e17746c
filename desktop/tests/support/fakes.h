#pragma once
// Recording fakes of the framework's interfaces, for testing the shell's logic without a
// display. Every call is appended to a shared journal as one line ("main.show", "emit
// tray-quick-grab null", "exit 0"), so a test can assert the exact order of effects.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "lumora/framework/app.h"
#include "lumora/framework/builder.h"
#include "lumora/framework/invoke.h"

namespace lumora::test {

using Journal = std::vector<std::string>;

class FakeWindow final : public fw::Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<Journal> journal)
      : label_(std::move(label)), journal_(std::move(journal)) {}

  bool visible = true;
  bool maximized = false;
  bool minimized = false;
  // Operation names ("show", "hide", ...) that fail with "<label>.<op> failed".
  std::vector<std::string> failing;
  std::function<void(const fw::WindowEvent&)> handler;

  std::string label() const override { return label_; }
  fw::Result<> show() override { return op("show", [&] { visible = true; }); }
  fw::Result<> hide() override { return op("hide", [&] { visible = false; }); }
  fw::Result<> minimize() override { return op("minimize", [&] { minimized = true; }); }
  fw::Result<> unminimize() override { return op("unminimize", [&] { minimized = false; }); }
  fw::Result<> maximize() override { return op("maximize", [&] { maximized = true; }); }
  fw::Result<> unmaximize() override { return op("unmaximize", [&] { maximized = false; }); }
  fw::Result<> set_focus() override { return op("set_focus", [] {}); }
  fw::Result<bool> is_visible() override { return query("is_visible", visible); }
  fw::Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  fw::Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  void on_window_event(std::function<void(const fw::WindowEvent&)> h) override {
    journal_->push_back(label_ + ".on_window_event");
    handler = std::move(h);
  }

 private:
  bool fails(const std::string& name) const;
  template <class F>
  fw::Result<> op(const std::string& name, F effect) {
    journal_->push_back(label_ + "." + name);
    if (fails(name)) return fw::fail(label_ + "." + name + " failed");
    effect();
    return fw::success();
  }
  fw::Result<bool> query(const std::string& name, bool value) {
    journal_->push_back(label_ + "." + name);
    if (fails(name)) return fw::fail(label_ + "." + name + " failed");
    return value;
  }

  std::string label_;
  std::shared_ptr<Journal> journal_;
};

// Records every hand-over as "open_path X", "open_uri X", "show_folder X", "show_file X",
// "pick_folder TITLE" in the journal; `failing` names the operations that fail with
// "<op> failed", and `picked` is what the dialog answers.
class FakeDesktop final : public fw::Desktop {
 public:
  explicit FakeDesktop(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::vector<std::string> failing;
  std::optional<std::string> picked;

  fw::Result<> open_path(std::string_view path) override { return record("open_path", path); }
  fw::Result<> open_uri(std::string_view uri) override { return record("open_uri", uri); }
  fw::Result<> show_folder(std::string_view folder) override { return record("show_folder", folder); }
  fw::Result<> show_file(std::string_view file) override { return record("show_file", file); }
  std::optional<std::string> pick_folder(std::string_view title) override {
    journal_->push_back("pick_folder " + std::string(title));
    return picked;
  }

 private:
  fw::Result<> record(const std::string& op, std::string_view arg);
  std::shared_ptr<Journal> journal_;
};

class FakeApp final : public fw::App {
 public:
  FakeApp() : journal(std::make_shared<Journal>()), desktop_fake(journal) {}

  std::shared_ptr<Journal> journal;
  FakeDesktop desktop_fake;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::optional<fw::Image> icon;
  std::optional<fw::TrayConfig> tray;
  std::optional<int> exit_code;
  bool emit_fails = false;
  // What tray_shown() answers: whether a tray shows the icon.
  bool shows_tray = true;
  // What build_tray() answers for an icon it keeps: nothing, the icon shows.
  std::optional<fw::TrayNotShown> tray_not_shown;
  // What tray_icon_size() answers: 0, the platform scales the image itself.
  int tray_size = 0;
  // Names of make_* operations ("menu_item", "separator", "menu", "tray") that fail.
  std::vector<std::string> failing;

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, journal);
    windows[label] = w;
    return w;
  }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    state_.put(std::move(value));
  }

  std::shared_ptr<fw::Window> get_window(std::string_view label) override;
  fw::Result<> emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;
  std::optional<fw::Image> default_window_icon() const override { return icon; }
  fw::Result<fw::MenuItem> make_menu_item(std::string id, std::string text, bool enabled,
                                          std::optional<std::string> accelerator) override;
  fw::Result<fw::MenuItem> make_separator() override;
  fw::Result<fw::Menu> make_menu(std::vector<fw::MenuItem> items) override;
  fw::Result<std::optional<fw::TrayNotShown>> build_tray(fw::TrayConfig config) override;
  bool tray_shown() const override { return shows_tray; }
  int tray_icon_size() const override { return tray_size; }
  fw::Desktop& desktop() override { return desktop_fake; }

 protected:
  std::shared_ptr<void> state_by_type(std::type_index type) const override { return state_.get(type); }

 private:
  bool fails(const std::string& name) const;
  fw::ManagedState state_;
};

// The tray icon the framework hands to the tray-event handler.
class FakeTrayIcon final : public fw::TrayIcon {
 public:
  explicit FakeTrayIcon(fw::App& app, std::string id = "main-tray") : app_(app), id_(std::move(id)) {}
  std::string id() const override { return id_; }
  fw::App& app() override { return app_; }

 private:
  fw::App& app_;
  std::string id_;
};

// An invocation whose answer is recorded.
struct Answer {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;
  std::string text;  // the value as the bridge carries it, keys in their order
};
fw::Invocation make_invocation(std::string command, nlohmann::json args, FakeApp* app,
                               std::shared_ptr<fw::Window> window, std::shared_ptr<Answer> answer);

}  // namespace lumora::test
