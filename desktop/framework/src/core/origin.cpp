/*
 * Builds the whole response for a request to the app's origin, either a one-time slot answer or an
 * embedded asset. answer_origin chooses the branch by path. response sets the content type and
 * length from the body, and adds no-store for slot answers. An asset's own headers from
 * answer_origin_request follow after those.
 */
#include "core/origin.h"

namespace lumora::fw {

namespace {

// A slot's answer is read once, so no cache may keep it; an asset may be kept.
OriginResponse response(int status, const char* reason, std::string mime_type, std::string body, bool no_store) {
  OriginResponse out{status, reason, std::move(mime_type), std::move(body), {}};
  out.headers.emplace_back("Content-Type", out.mime_type);
  out.headers.emplace_back("Content-Length", std::to_string(out.body.size()));
  if (no_store) out.headers.emplace_back("Cache-Control", "no-store");
  return out;
}

}  // namespace

std::optional<OriginResponse> answer_origin(const AssetProvider& assets, AnswerSlots* slots, std::string_view method,
                                            std::string_view path, AnswerSlots::Clock::time_point now,
                                            const std::optional<std::string>& csp) {
  if (is_slot_path(path)) {
    // With no slots the request can reach no answer, so it gets the same 404 as a slot already
    // taken.
    auto text = slots ? slots->take(method, path, now) : std::nullopt;
    if (!text) return response(404, "Not Found", kSlotMimeType, "no such answer", true);
    return response(200, "OK", kSlotMimeType, std::move(*text), true);
  }
  auto answer = answer_origin_request(assets, path, csp);
  if (!answer) return std::nullopt;
  auto out = response(200, "OK", std::move(answer->mime_type), std::move(answer->body), false);
  // The asset's headers go after the type and length set above, in that order on the wire.
  for (auto& header : answer->headers) out.headers.push_back(std::move(header));
  return out;
}

}  // namespace lumora::fw
