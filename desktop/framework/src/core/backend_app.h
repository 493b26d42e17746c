#pragma once
// What every platform backend's application does the same way: it holds the builder, the
// context and the windows, splices the page-API source, keeps menus as plain records, sends
// events as scripts to its pages, creates the configured windows before the setup hook, and
// hands page calls to the shared bridge. A backend derives as BackendApp<Itself, ItsWindow>
// and supplies the platform parts; its window type has label(), create() and evaluate().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/bridge.h"
#include "lumora/framework/app.h"
#include "lumora/framework/builder.h"
#include "lumora/framework/fatal.h"

namespace lumora::fw {

template <class Derived, class Win>
class BackendApp : public App, public Application {
 public:
  std::shared_ptr<Window> get_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  Result<> emit(std::string_view event, const nlohmann::json& payload) override {
    return deliver_event(std::nullopt, event, payload);
  }
  Result<> emit_to(std::string_view target_label, std::string_view event, const nlohmann::json& payload) {
    return deliver_event(target_label, event, payload);
  }
  std::optional<Image> default_window_icon() const override { return context_.default_window_icon; }
  Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) override {
    return MenuItem{MenuItem::Kind::Normal, std::move(id), std::move(text), enabled, std::move(accelerator)};
  }
  Result<MenuItem> make_separator() override {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
  }
  Result<Menu> make_menu(std::vector<MenuItem> items) override { return Menu{std::move(items)}; }

  const AppContext& context() const { return context_; }
  // The page-API scripts with the run's bridge key, the origin and the label of the window
  // that injects them spliced in.
  std::string page_api_source(std::string_view label) const { return page_api_for_window(page_api_source_, label); }

  // Reads, checks and answers one call, given as the JSON text of the bridge's message, from
  // the page shown in `from` (see handle_bridge_message); window built-ins go to
  // Derived::answer_window_builtin(label, command, responder).
  void handle_call(Win& from, std::string_view message, const Responder& responder, bool from_app_page) {
    BridgeHost host{*this, context_, builder_.handler(), builder_.screen(), calls_, bridge_key_,
                    [this](std::string_view label, std::string_view event, const nlohmann::json& payload) {
                      return emit_to(label, event, payload);
                    },
                    [this](const std::string& label, const std::string& command, const nlohmann::json&,
                           const Responder& r) { static_cast<Derived*>(this)->answer_window_builtin(label, command, r); }};
    handle_bridge_message(host, from.label(), from_app_page, message, responder);
  }

 protected:
  BackendApp(Builder builder, AppContext context, std::string_view origin)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        bridge_key_(make_bridge_key()),
        page_api_source_(splice_page_api(context_.page_api_scripts, bridge_key_, origin)),
        calls_([this](std::function<void()> task) { static_cast<Derived*>(this)->post_to_loop(std::move(task)); }) {}

  std::shared_ptr<void> state_by_type(std::type_index type) const override { return builder_.managed_state().get(type); }

  // The loop's first event: every window the configuration creates at start, then the setup
  // hook. A window that cannot be made, or a failing hook, ends the process.
  void create_windows_then_setup(const std::function<void(Win&)>& after_each = {}) {
    for (const auto& config : context_.config.windows) {
      if (!config.create) continue;
      auto win = std::make_shared<Win>(*static_cast<Derived*>(this), config);
      if (auto r = win->create(); !r)
        fatal(fmt::format("{}failed to create window {}: {}", kRunErrorPrefix, config.label, r.error().text));
      windows_.push_back(win);
      if (after_each) after_each(*win);
    }
    if (const auto& setup = builder_.setup_hook()) {
      if (auto r = setup(*this); !r) fatal(fmt::format("{}setup failed: {}", kRunErrorPrefix, r.error().text));
    }
  }

  Builder builder_;  // the managed state, the setup hook and the invoke handler
  AppContext context_;
  std::string bridge_key_;
  std::string page_api_source_;
  std::vector<std::shared_ptr<Win>> windows_;
  // Derived::post_to_loop(task) hands a task to the event-loop thread from any thread.
  CallQueue calls_;

 private:
  Result<> deliver_event(std::optional<std::string_view> only, std::string_view event, const nlohmann::json& payload) {
    if (!valid_event_name(event)) return fail(fmt::format("invalid event name \"{}\"", event));
    std::string script = dispatch_script(event, payload);
    for (auto& w : windows_)
      if (!only || w->label() == *only) w->evaluate(script);
    return success();
  }
};

// build_application for a backend: makes the application and runs its init().
template <class A>
Result<std::unique_ptr<Application>> build_backend_application(Builder builder, AppContext context) {
  auto app = std::make_unique<A>(std::move(builder), std::move(context));
  if (auto r = app->init(); !r) return r.error();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace lumora::fw
