#pragma once
// Building and running the application. The platform backend chosen at compile time
// provides build_application; the rest of the framework is platform-free.
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "lumora/framework/app.h"
#include "lumora/framework/context.h"
#include "lumora/framework/invoke.h"
#include "lumora/framework/result.h"

namespace lumora::fw {

using SetupHook = std::function<Result<>(App&)>;

class Builder {
 public:
  // Registers the one value of type T; command handlers fetch it with App::state<T>().
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::move(value);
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

  const std::map<std::type_index, std::shared_ptr<void>>& managed_state() const { return state_; }
  const SetupHook& setup_hook() const { return setup_; }
  const InvokeHandler& handler() const { return invoke_; }

 private:
  std::map<std::type_index, std::shared_ptr<void>> state_;
  SetupHook setup_;
  InvokeHandler invoke_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling thread until an exit request ends the process.
  [[noreturn]] virtual void run() = 0;
};

// Builds the application on the platform backend, taking the builder and the context.
Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context);

}  // namespace lumora::fw
