#pragma once
// What the app's own origin answers a webview's request, on both backends: a slot's answer
// or one of the embedded assets. Every header of such a response is decided here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/answer_slots.h"
#include "lumora/framework/assets.h"

namespace lumora::fw {

struct OriginResponse {
  int status = 200;
  const char* reason = "OK";
  std::string mime_type;
  std::string body;
  // Every header, the content type's among them, in the order the response carries them.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a `method` request for `path` (query and fragment included) of the origin.
// A slot's path is served from `slots`, the slots of the requesting page, once and only to
// a GET; it answers 404 when the slot is gone or the request may reach none (no slots: the
// request came from another page or origin). Any other path answers its asset or the page.
// An asset's answer carries the content-security policy when one is configured. None when the
// executable holds no page at all.
std::optional<OriginResponse> answer_origin(const AssetProvider& assets, AnswerSlots* slots, std::string_view method,
                                            std::string_view path, AnswerSlots::Clock::time_point now,
                                            const std::optional<std::string>& csp = std::nullopt);

}  // namespace lumora::fw
