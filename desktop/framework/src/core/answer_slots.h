#pragma once
// Large text answers, held for the page to fetch from the app's own origin.
//
// A text that travels in a script-message reply is copied several times over inside the
// webview before the page holds it (the script string, the reply's converted form, the message
// to the page's process), so an answer of many megabytes would cost many times its size.
// Above kSlotAnswerBytes the answer waits in a slot instead, under an unguessable address of
// the app's origin, and the page reads it as the body of one request, which the webview
// streams through in pieces. A slot is served once, to a GET of the app's own origin; one
// never fetched goes after kSlotLifetime, or with its window. What all slots hold together is
// bounded, so a page that keeps calling and never fetches cannot pile answers up.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/framework/result.h"

namespace lumora::fw {

// Smaller answers stay in the reply: it is the faster road (WebKit moves a fetched body in
// pieces of 8 KiB, a few times slower than the reply), and below this size its copies weigh
// little.
inline constexpr std::size_t kSlotAnswerBytes = std::size_t{4} << 20;
// Long enough for a page on a loaded machine to come round to its fetch.
inline constexpr std::chrono::seconds kSlotLifetime{60};
// The origin's paths that are slots; every other path still answers the page.
inline constexpr std::string_view kSlotPathPrefix = "/__lumora/answer/";
// All slots of a window together: room for two of the largest answers the relay takes.
inline constexpr std::size_t kSlotsTotalBytes = std::size_t{128} << 20;
// A slot's body is the text as UTF-8, and an unknown slot answers 404 with a short text.
inline constexpr const char* kSlotMimeType = "text/plain; charset=utf-8";

class AnswerSlots {
 public:
  using Clock = std::chrono::steady_clock;

  // Holds the text until `now` + kSlotLifetime; the answer is the slot's path on the origin.
  // Fails, the text dropped, when the slots would then hold more than kSlotsTotalBytes.
  // Ends the process when the system's secure random source fails.
  Result<std::string> hold(std::string text, Clock::time_point now);
  // The slot's text, once: the slot is gone afterwards. None for a path that is no slot, or
  // a slot already served or run out at `now`; none too, the slot left as it is, for any
  // method but GET (a HEAD would otherwise use up the page's answer).
  std::optional<std::string> take(std::string_view method, std::string_view path, Clock::time_point now);
  // Drops the slots run out at `now`; the answer is when the next one runs out, if any is left.
  std::optional<Clock::time_point> expire(Clock::time_point now);
  // expire(), for a backend's timer: how long from `now` until the next slot runs out.
  std::optional<std::chrono::milliseconds> sweep(Clock::time_point now);
  std::size_t size() const { return slots_.size(); }
  // The bytes all slots hold.
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  struct Slot {
    std::string text;
    Clock::time_point deadline;
  };
  std::map<std::string, Slot, std::less<>> slots_;  // by path
  std::size_t held_bytes_ = 0;                       // the texts' sizes, summed
};

// Whether a request path (query and fragment aside) lies among the slots, served or not.
bool is_slot_path(std::string_view path);

}  // namespace lumora::fw
