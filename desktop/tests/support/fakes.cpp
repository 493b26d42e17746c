/*
 * Out-of-line parts of the recording fakes. A call that journals appends its line before checking
 * for failure, so a failing call still appears in the order of effects. A call fails when its
 * operation name is listed in `failing`. make_invocation connects a command's responder to a
 * shared Answer.
 */
#include "support/fakes.h"

#include <algorithm>

namespace lumora::test {

// With failing = {"open_uri"}, open_uri("x") journals "open_uri x" and then returns "open_uri
// failed".
fw::Result<> FakeDesktop::record(const std::string& op, std::string_view arg) {
  journal_->push_back(op + " " + std::string(arg));
  if (std::find(failing.begin(), failing.end(), op) != failing.end()) return fw::fail(op + " failed");
  return fw::success();
}

bool FakeWindow::fails(const std::string& name) const {
  return std::find(failing.begin(), failing.end(), name) != failing.end();
}

bool FakeApp::fails(const std::string& name) const {
  return std::find(failing.begin(), failing.end(), name) != failing.end();
}

// An unknown label is still journaled and then answers null.
std::shared_ptr<fw::Window> FakeApp::get_window(std::string_view label) {
  journal->push_back("get_window " + std::string(label));
  auto it = windows.find(std::string(label));
  if (it == windows.end()) return nullptr;
  return it->second;
}

fw::Result<> FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  journal->push_back("emit " + std::string(event) + " " + payload.dump());
  if (emit_fails) return fw::fail("emit failed");
  return fw::success();
}

// Only records the code: nothing stops.
void FakeApp::exit(int code) {
  journal->push_back("exit " + std::to_string(code));
  exit_code = code;
}

// The make_* calls write nothing to the journal; only the failing list decides their outcome.
fw::Result<fw::MenuItem> FakeApp::make_menu_item(std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator) {
  if (fails("menu_item")) return fw::fail("menu item failed");
  return fw::MenuItem{fw::MenuItem::Kind::Normal, std::move(id), std::move(text), enabled, std::move(accelerator)};
}

fw::Result<fw::MenuItem> FakeApp::make_separator() {
  if (fails("separator")) return fw::fail("separator failed");
  fw::MenuItem item;
  item.kind = fw::MenuItem::Kind::Separator;
  return item;
}

fw::Result<fw::Menu> FakeApp::make_menu(std::vector<fw::MenuItem> items) {
  if (fails("menu")) return fw::fail("menu failed");
  return fw::Menu{std::move(items)};
}

// The config is kept only when the call succeeds. The answer is tray_not_shown, empty by default.
fw::Result<std::optional<fw::TrayNotShown>> FakeApp::build_tray(fw::TrayConfig config) {
  journal->push_back("build_tray " + config.id);
  if (fails("tray")) return fw::fail("tray failed");
  tray = std::move(config);
  return tray_not_shown;
}

fw::Invocation make_invocation(std::string command, nlohmann::json args, FakeApp* app,
                               std::shared_ptr<fw::Window> window, std::shared_ptr<Answer> answer) {
  fw::Invocation inv;
  inv.command = std::move(command);
  inv.payload = std::move(args);
  inv.app = app;
  inv.window = std::move(window);
  // The lambda holds the Answer by shared_ptr, so the Answer outlives this function. The reply
  // text is parsed as JSON, so a non-JSON text makes nlohmann::json::parse throw.
  inv.responder = fw::Responder([answer](bool ok, const std::string& text) {
    answer->answered = true;
    answer->ok = ok;
    answer->text = text;
    answer->value = nlohmann::json::parse(text);
  });
  return inv;
}

}  // namespace lumora::test
