#include "lib/dispatch.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "commands/backend_api.h"
#include "commands/info_commands.h"
#include "commands/open_commands.h"
#include "commands/window_commands.h"
#include "server/server_manager.h"

#include <fmt/format.h>

// Each entry takes its values in declaration order, injected values first, and stops at the
// first one that fails, so the body runs only with all of them. Argument failures carry the
// framework's own texts, which name the command and the key.
namespace lumora::lib {
namespace {

using commands::CommandResult;

fw::Result<std::shared_ptr<server::ServerManager>> server_of(const fw::Invocation& inv) {
  return fw::arg_state<server::ServerManager>(inv, "server", "ServerManager");
}

// The information commands that answer one value of the managed server record.
template <auto Getter>
CommandResult run_server_query(const fw::Invocation& inv) {
  auto server = server_of(inv);
  if (!server) return server.error();
  return nlohmann::ordered_json(Getter(*server.value()));
}

CommandResult run_get_app_info(const fw::Invocation&) {
  return commands::app_info_json(commands::get_app_info());
}

// The body of a command that waits, with its values taken: it runs off the event-loop
// thread and touches nothing of the loop's.
using WaitingBody = std::function<CommandResult()>;

fw::Result<WaitingBody> prepare_backend_api(const fw::Invocation& inv) {
  auto server = server_of(inv);
  if (!server) return server.error();
  auto path = fw::arg_text(inv, "path");
  if (!path) return path.error();
  auto method = fw::arg_optional_text(inv, "method");
  if (!method) return method.error();
  auto body = fw::arg_optional_text(inv, "body");
  if (!body) return body.error();
  return WaitingBody([server = std::move(server).value(), path = std::move(path).value(),
                      method = std::move(method).value(), body = std::move(body).value()] {
    return commands::backend_api(*server, path, method, body);
  });
}

// The opening commands take their one text and hand it to the desktop of the calling app.
CommandResult with_text(const fw::Invocation& inv, std::string_view key,
                        CommandResult (*body)(fw::Desktop&, const std::string&)) {
  auto text = fw::arg_text(inv, key);
  if (!text) return text.error();
  return body(inv.app->desktop(), text.value());
}

CommandResult run_open_file(const fw::Invocation& inv) { return with_text(inv, "path", &commands::open_file); }
CommandResult run_open_folder(const fw::Invocation& inv) { return with_text(inv, "path", &commands::open_folder); }
CommandResult run_reveal_path(const fw::Invocation& inv) { return with_text(inv, "path", &commands::reveal_path); }
CommandResult run_open_external_url(const fw::Invocation& inv) {
  return with_text(inv, "url", &commands::open_external_url);
}
CommandResult run_pick_folder(const fw::Invocation& inv) { return commands::pick_folder(inv.app->desktop()); }

template <CommandResult (*Body)(fw::Window&)>
CommandResult run_window_command(const fw::Invocation& inv) {
  auto window = fw::arg_window(inv);
  if (!window) return window.error();
  return Body(*window.value());
}

// Hiding asks the app whether a tray shows the icon, the way back to a hidden window.
template <CommandResult (*Body)(fw::Window&, bool)>
CommandResult run_hide_command(const fw::Invocation& inv) {
  auto window = fw::arg_window(inv);
  if (!window) return window.error();
  return Body(*window.value(), inv.app->tray_shown());
}

// A command either runs to its end on the loop thread (`run`) or has its values taken there
// and its waiting body run off it (`prepare`).
struct Command {
  std::string_view name;
  CommandResult (*run)(const fw::Invocation&) = nullptr;
  fw::Result<WaitingBody> (*prepare)(const fw::Invocation&) = nullptr;
};

constexpr Command kCommands[] = {
    {"get_server_port", &run_server_query<&commands::get_server_port>},
    {"get_server_token", &run_server_query<&commands::get_server_token>},
    {"backend_api", nullptr, &prepare_backend_api},
    {"open_file", &run_open_file},
    {"open_folder", &run_open_folder},
    {"reveal_path", &run_reveal_path},
    {"open_external_url", &run_open_external_url},
    {"pick_folder", &run_pick_folder},
    {"get_app_info", &run_get_app_info},
    {"show_window", &run_window_command<&commands::show_window>},
    {"hide_to_tray", &run_hide_command<&commands::hide_to_tray>},
    {"close_window", &run_hide_command<&commands::close_window>},
    {"minimize_window", &run_window_command<&commands::minimize_window>},
    {"is_window_maximized", &run_window_command<&commands::is_window_maximized>},
    {"toggle_maximize_window", &run_window_command<&commands::toggle_maximize_window>},
};

void answer(const fw::Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(std::move(result).value());
  } else {
    // A plain JSON string, so the page's rejection value is the text itself.
    responder.reject(nlohmann::json(result.error().text));
  }
}

// The body runs on the framework's worker and the answer comes back on the loop thread; the
// call stays the one being answered meanwhile, so later commands still wait behind it.
// Without a worker (a caller of its own) it runs in place.
void answer_off_loop(const fw::Invocation& inv, WaitingBody body) {
  if (!inv.off_loop) return answer(inv.responder, body());
  auto result = std::make_shared<CommandResult>(fw::fail(fmt::format("command {} ended without an answer", inv.command)));
  inv.off_loop([body = std::move(body), result] { *result = body(); },
               [responder = inv.responder, result] { answer(responder, std::move(*result)); });
}

}  // namespace

bool dispatch_command(fw::Invocation invocation) {
  for (const Command& command : kCommands) {
    // Exact bytes: no case folding, trimming, prefixes or aliases.
    if (command.name != invocation.command) continue;
    if (command.prepare) {
      auto body = command.prepare(invocation);
      if (body) answer_off_loop(invocation, std::move(body).value());
      else answer(invocation.responder, body.error());
      return true;
    }
    answer(invocation.responder, command.run(invocation));
    return true;
  }
  return false;
}

std::optional<std::string> screen_command(std::string_view command, const std::vector<std::string>& pending) {
  // One folder dialog at a time. Queued, a second one would open its own dialog as soon as
  // the first closed.
  if (command == "pick_folder" && std::ranges::find(pending, "pick_folder") != pending.end())
    return std::string(kFolderDialogBusyText);
  return std::nullopt;
}

}  // namespace lumora::lib
