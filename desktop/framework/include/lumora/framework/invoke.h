#pragma once
// One call of a page command and the argument helpers that reject with the framework's
// own texts (each names the command and the key).
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/framework/app.h"
#include "lumora/framework/result.h"
#include "lumora/framework/window.h"

namespace lumora::fw {

using RawBytes = std::vector<std::uint8_t>;

// Answers one invocation exactly once; later answers are ignored. Copies share the answer.
// Values travel as JSON text, so an ordered object keeps its key order on the way.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const std::string& json_text)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(State{std::move(sink), false})) {}

  void resolve(const nlohmann::json& value) const { answer(true, dump(value)); }
  void reject(const nlohmann::json& value) const { answer(false, dump(value)); }
  template <class J>
    requires std::same_as<J, nlohmann::ordered_json>
  void resolve(const J& value) const {
    answer(true, dump(value));
  }
  template <class J>
    requires std::same_as<J, nlohmann::ordered_json>
  void reject(const J& value) const {
    answer(false, dump(value));
  }
  bool answered() const { return !state_ || state_->answered; }

 private:
  struct State {
    Sink sink;
    bool answered;
  };
  template <class J>
  static std::string dump(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  void answer(bool ok, const std::string& text) const {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    if (state_->sink) state_->sink(ok, text);
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBytes> payload;  // a JSON object of named arguments, or raw bytes
  std::shared_ptr<Window> window;                  // the calling webview's window; null when none
  App* app = nullptr;
  Responder responder;
};

// Takes the call and answers it (true), or leaves it unanswered (false): the framework then
// rejects it with not_found_text.
using InvokeHandler = std::function<bool(Invocation)>;

std::string not_found_text(std::string_view command);

// A required text argument.
Result<std::string> arg_text(const Invocation& inv, std::string_view key);
// An optional text argument: absent or null gives no value.
Result<std::optional<std::string>> arg_optional_text(const Invocation& inv, std::string_view key);
// The calling window.
Result<std::shared_ptr<Window>> arg_window(const Invocation& inv);

std::string state_missing_text(std::string_view command, std::string_view key, std::string_view type_name);

// The managed value of type T, injected as the command's value `key`.
template <class T>
Result<std::shared_ptr<T>> arg_state(const Invocation& inv, std::string_view key, std::string_view type_name) {
  std::shared_ptr<T> value = inv.app ? inv.app->state<T>() : nullptr;
  if (!value) return fail(state_missing_text(inv.command, key, type_name));
  return value;
}

}  // namespace lumora::fw
