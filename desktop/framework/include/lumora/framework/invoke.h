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
#include <type_traits>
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
// Values travel as JSON text, so an ordered object keeps its key order on the way. A sink
// for text may be given too: an answer that is a JSON string then reaches it as the text
// itself, never escaped into JSON (a relayed answer has no size limit, and escaping it would
// hold it twice). A value handed over as an rvalue is given up: its text is moved on, not
// copied.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  using TextSink = std::function<void(bool ok, std::string text)>;
  Responder() = default;
  explicit Responder(Sink sink, TextSink text_sink = nullptr)
      : state_(std::make_shared<State>(State{std::move(sink), std::move(text_sink), false, nullptr})) {}

  void resolve(const nlohmann::json& value) const { answer(true, value); }
  void reject(const nlohmann::json& value) const { answer(false, value); }
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::ordered_json>
  void resolve(J&& value) const {
    answer(true, std::forward<J>(value));
  }
  template <class J>
    requires std::same_as<std::remove_cvref_t<J>, nlohmann::ordered_json>
  void reject(J&& value) const {
    answer(false, std::forward<J>(value));
  }
  bool answered() const { return !state_ || state_->answered; }
  // Runs `hook` once, right after the answer has gone to its sink (at once when it already
  // has). The call queue uses it to start the next call.
  void on_answered(std::function<void()> hook) const {
    if (answered()) return hook();
    state_->after = std::move(hook);
  }

 private:
  struct State {
    Sink sink;
    TextSink text_sink;
    bool answered;
    std::function<void()> after;
  };
  // Calls the hook when the answer is done, even when the sink threw.
  struct After {
    std::function<void()> hook;
    ~After() {
      if (hook) hook();
    }
  };
  template <class J>
  void answer(bool ok, J&& value) const {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    After after{std::move(state_->after)};
    if (value.is_string() && state_->text_sink) {
      if constexpr (std::is_rvalue_reference_v<J&&> && !std::is_const_v<std::remove_reference_t<J>>) {
        state_->text_sink(ok, std::move(value.template get_ref<std::string&>()));
      } else {
        state_->text_sink(ok, value.template get<std::string>());
      }
      return;
    }
    if (state_->sink) state_->sink(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  std::shared_ptr<State> state_;
};

// Runs `work` on the framework's worker thread, then `done` on the event-loop thread. A
// command whose body waits (on a socket, say) hands the waiting over, so that meanwhile the
// loop keeps painting and serving the page, the tray and the windows. Its call is still the
// one being answered until `done` answers it: later calls wait their turn behind it. `work`
// must touch nothing that belongs to the loop (no window, no responder, no app).
using OffLoop = std::function<void(std::function<void()> work, std::function<void()> done)>;

struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBytes> payload;  // a JSON object of named arguments, or raw bytes
  std::shared_ptr<Window> window;                  // the calling webview's window; null when none
  App* app = nullptr;
  Responder responder;
  OffLoop off_loop;  // empty where no worker serves the call: the work then runs in place
};

// Takes the call and answers it (true), or leaves it unanswered (false): the framework then
// rejects it with not_found_text.
using InvokeHandler = std::function<bool(Invocation)>;

// Consulted as each call for the invoke handler arrives, before it joins the queue, with the
// commands of the calls that are still waiting or running (the running one first). A text
// refuses the new call at once with that text; nothing refuses none.
using CallScreen =
    std::function<std::optional<std::string>(std::string_view command, const std::vector<std::string>& pending)>;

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
