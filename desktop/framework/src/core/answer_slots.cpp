/*
 * Keeps large answer texts in a map keyed by a random path under kSlotPathPrefix, with a deadline
 * per slot and a running total of the bytes held. Every public call runs expire(now) first, so a
 * slot past its deadline is dropped before it counts against the limit or can be served. take
 * hands a slot out once and erases it, and sweep turns the nearest remaining deadline into a delay
 * for a timer.
 */
#include "core/answer_slots.h"

#include "core/bridge.h"

#include <fmt/format.h>

namespace lumora::fw {
namespace {

std::string_view without_query(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  return path;
}

}  // namespace

bool is_slot_path(std::string_view path) { return without_query(path).starts_with(kSlotPathPrefix); }

Result<std::string> AnswerSlots::hold(std::string text, Clock::time_point now) {
  expire(now);
  // Written as a subtraction so the sum cannot overflow; held_bytes_ stays at or below
  // kSlotsTotalBytes, so the right side cannot wrap. With 100 MiB held, 28 MiB still fit.
  if (text.size() > kSlotsTotalBytes - held_bytes_) {
    return fail(fmt::format("the answer of {} bytes cannot be held for the page: the answers not yet fetched "
                            "would take more than {} MiB",
                            text.size(), kSlotsTotalBytes >> 20));
  }
  // 128 bits: no page can guess another's slot, nor a script of another origin any slot.
  std::string path = std::string(kSlotPathPrefix) + random_hex(16);
  held_bytes_ += text.size();
  slots_.insert_or_assign(path, Slot{std::move(text), now + kSlotLifetime});
  return path;
}

std::optional<std::string> AnswerSlots::take(std::string_view method, std::string_view path, Clock::time_point now) {
  expire(now);
  // A non-GET returns before the lookup, so the slot stays for the page's GET.
  if (method != "GET") return std::nullopt;
  auto it = slots_.find(without_query(path));
  if (it == slots_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  held_bytes_ -= text.size();
  slots_.erase(it);
  return text;
}

std::optional<AnswerSlots::Clock::time_point> AnswerSlots::expire(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->second.deadline <= now) {
      held_bytes_ -= it->second.text.size();
      it = slots_.erase(it);
      continue;
    }
    if (!next || it->second.deadline < *next) next = it->second.deadline;
    ++it;
  }
  return next;
}

std::optional<std::chrono::milliseconds> AnswerSlots::sweep(Clock::time_point now) {
  auto next = expire(now);
  if (!next) return std::nullopt;
  // Rounded up so the timer never fires early: 1.2 ms left gives 2 ms, and by then the slot's
  // deadline is at or before now, so expire drops it.
  return std::chrono::ceil<std::chrono::milliseconds>(*next - now);
}

}  // namespace lumora::fw
