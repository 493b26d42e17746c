/*
 * Chooses how each text answer reaches the page and builds a call's responder around that choice.
 * JSON answers go out unchanged. Text answers are sorted by text_answer_way into escaped JSON, a
 * slot address or plain text.
 */
#include "core/page_answer.h"

#include <nlohmann/json.hpp>

#include "core/answer_slots.h"
#include "lumora/framework/utf8.h"

namespace lumora::fw {

AnswerWay text_answer_way(std::string_view text) {
  if (!is_valid_utf8(text)) return AnswerWay::Json;
  // Size is weighed only for valid UTF-8: a text of exactly kSlotAnswerBytes goes by slot, and one
  // a byte shorter goes as text.
  return text.size() >= kSlotAnswerBytes ? AnswerWay::Slot : AnswerWay::Text;
}

Responder page_responder(ReplySend send, AnswerHold hold) {
  auto json_sink = [send](bool ok, std::string json) { send(ok, "json", std::move(json)); };
  auto text_sink = [send, hold = std::move(hold)](bool ok, std::string text) {
    switch (text_answer_way(text)) {
      case AnswerWay::Json:
        // The replace handler writes U+FFFD for each broken sequence instead of throwing, so every
        // text gets a JSON form.
        return send(ok, "json",
                    nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      case AnswerWay::Slot: {
        auto address = hold(std::move(text));
        // A text that cannot be held sends a rejection with the reason, whatever ok was.
        if (!address) return send(false, "text", address.error().text);
        return send(ok, "fetch", std::move(address).value());
      }
      case AnswerWay::Text:
        break;
    }
    send(ok, "text", std::move(text));
  };
  return Responder(std::move(json_sink), std::move(text_sink));
}

}  // namespace lumora::fw
