#include "lib/run.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/notices.h"
#include "lib/setup.h"
#include "lumora/framework/builder.h"
#include "server/server_manager.h"
#include "sys/fatal.h"

namespace lumora::lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<AssetMap> assets;
  std::optional<fw::AppContext> context;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(app_context_thread(std::move(*job->assets)));
  } catch (const std::exception& e) {
    sys::fatal(std::string("creating the generated application context failed: ") + e.what());
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
fw::AppContext build_context_on_thread(AssetMap assets) {
  ContextJob job;
  job.assets.emplace(std::move(assets));
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, context_thread_body, &job) != 0) {
    sys::fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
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
  if (!app) sys::fatal(std::string(fw::kRunErrorPrefix) + app.error().text);
  // The event loop; it ends the process itself.
  app.value()->run();
}

}  // namespace lumora::lib
