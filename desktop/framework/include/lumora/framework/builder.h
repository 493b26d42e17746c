#pragma once
// Building and running the application. The platform backend chosen at compile time
// provides build_application; the rest of the framework is platform-free.
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <typeindex>

#include "lumora/framework/app.h"
#include "lumora/framework/context.h"
#include "lumora/framework/invoke.h"
#include "lumora/framework/result.h"

namespace lumora::fw {

// What every failure to build or start the application is reported with on standard error,
// ahead of its own text.
inline constexpr std::string_view kRunErrorPrefix = "error while running pellor application: ";

using SetupHook = std::function<Result<>(App&)>;

// Told, while the application is built, that the folder keeping the pages' stored data (their
// local storage and cookies) cannot be made or written; the error names the folder and the
// system's reason. The application starts all the same, and what the pages store is gone
// at the end of the run. A backend that cannot start without that folder fails instead.
using DataFolderReport = std::function<void(const Error&)>;

// The managed values, one per type; App::state<T>() hands them to the command handlers.
class ManagedState {
 public:
  // Registers the one value of type T, replacing an earlier one.
  template <class T>
  void put(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  // The value registered for the type, or null.
  std::shared_ptr<void> get(std::type_index type) const {
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Builder {
 public:
  // Registers the one value of type T; command handlers fetch it with App::state<T>().
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.put(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
  }

  Builder& screen_calls(CallScreen screen) {
    screen_ = std::move(screen);
    return *this;
  }
  Builder& on_data_folder_unusable(DataFolderReport report) {
    data_folder_report_ = std::move(report);
    return *this;
  }

  const ManagedState& managed_state() const { return state_; }
  const SetupHook& setup_hook() const { return setup_; }
  const InvokeHandler& handler() const { return invoke_; }
  const CallScreen& screen() const { return screen_; }
  const DataFolderReport& data_folder_report() const { return data_folder_report_; }

 private:
  ManagedState state_;
  SetupHook setup_;
  InvokeHandler invoke_;
  CallScreen screen_;
  DataFolderReport data_folder_report_;
};

// The application as built by the platform backend. The backend is chosen at compile time,
// so run() is no virtual call: the compiler then also knows that it never comes back.
class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling thread until an exit request ends the process.
  [[noreturn]] void run();

 protected:
  Application() = default;
};

// Builds the application on the platform backend, taking the builder and the context.
Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context);

}  // namespace lumora::fw
