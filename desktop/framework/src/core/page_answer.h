#pragma once
// How a command's answer travels to the page, the same on both webviews. A value goes as its
// JSON text, parsed there so that an object keeps its keys in the order they were written; a
// string as the text itself; a large string by its slot, which the page fetches from the
// app's origin. The page-API script unwraps each reply, {ok, json}, {ok, text} or {ok, fetch}.
#include <functional>
#include <string>
#include <string_view>

#include "lumora/framework/invoke.h"
#include "lumora/framework/result.h"

namespace lumora::fw {

enum class AnswerWay { Text, Json, Slot };

// The way a text answer goes. A text that is no UTF-8 goes as JSON, each broken sequence
// replaced (a webview turns it into an empty string or refuses it, and a slot's body is
// decoded as UTF-8); a well-formed one of kSlotAnswerBytes or more by its slot; any other as
// it is.
AnswerWay text_answer_way(std::string_view text);

// Sends the one reply of a call: whether it succeeded, and the payload under `kind`, "json",
// "text" or "fetch" (the address of the slot that holds the answer).
using ReplySend = std::function<void(bool ok, const char* kind, std::string payload)>;
// Puts a large text into a slot of the calling window; the answer is the slot's address.
using AnswerHold = std::function<Result<std::string>(std::string text)>;

// The responder of one call of a page: each answer goes through `send` the way it should
// travel, a large text held by `hold` first. A text that cannot be held rejects the call
// with why.
Responder page_responder(ReplySend send, AnswerHold hold);

}  // namespace lumora::fw
