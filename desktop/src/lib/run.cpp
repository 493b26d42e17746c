#include "lib/run.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/notices.h"
#include "lib/setup.h"
#include "lumora/framework/builder.h"
#include "lumora/framework/fatal.h"
#include "server/server_manager.h"
#include "sys/thread.h"

namespace lumora::lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it.
fw::AppContext build_context_on_thread(AssetMap assets) {
  std::optional<fw::AppContext> context;
  auto made = sys::run_on_thread(kContextStack, "gen-app-context", [&] {
    try {
      context.emplace(app_context_thread(std::move(assets)));
    } catch (const std::exception& e) {
      fw::fatal(std::string("creating the generated application context failed: ") + e.what());
    }
  });
  if (!made) fw::fatal("unable to create thread with 8MiB stack");
  return std::move(*context);
}

}  // namespace

void run() {
  // The supervisor first, before anything of the user interface exists.
  auto server = std::make_shared<server::ServerManager>(server::ServerManager::start());
  // The one managed state, the setup hook and the invoke handler.
  fw::Builder builder;
  builder.manage(std::move(server));
  builder.setup(&setup_app);
  builder.invoke_handler(&dispatch_command);
  builder.screen_calls(&screen_command);
  builder.on_data_folder_unusable(&report_data_folder_unusable);
  // The embedded page, and the context built from it on its own thread.
  fw::AppContext context = build_context_on_thread(AssetMap());
  // The application on the platform backend.
  auto app = fw::build_application(std::move(builder), std::move(context));
  if (!app) fw::fatal(std::string(fw::kRunErrorPrefix) + app.error().text);
  // The event loop; it ends the process itself.
  app.value()->run();
}

}  // namespace lumora::lib
