/*
 * Maps a request path on the app's origin to an asset and its MIME type. Any path the asset map
 * does not hold, and any directory path, falls back to /index.html, so the page itself loads.
 */
#include "lumora/framework/assets.h"

namespace lumora::fw {
namespace {

std::string mime_for(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  // Matched by suffix and case-sensitive, so ".HTML" falls through to application/octet-stream.
  if (ends(".html") || ends(".htm")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::optional<OriginAnswer> answer_origin_request(const AssetProvider& assets, std::string_view path,
                                                  const std::optional<std::string>& csp) {
  std::vector<Header> headers;
  if (csp) headers.emplace_back("Content-Security-Policy", *csp);
  // Query and fragment never select an asset.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // A path without a leading slash gets one: "app.js" becomes the key "/app.js", and an empty path
  // becomes "/".
  std::string key(path.empty() || path[0] != '/' ? "/" : "");
  key += path;
  // "/" and directory paths skip the asset lookup and go straight to the page.
  if (key != "/" && key.back() != '/') {
    if (auto found = assets.get(key)) return OriginAnswer{mime_for(key), std::move(*found), std::move(headers)};
  }
  // "/", a trailing slash and every path the map does not hold answer the page itself.
  if (auto page = assets.get("/index.html"))
    return OriginAnswer{mime_for("/index.html"), std::move(*page), std::move(headers)};
  // Reached only when the map holds neither the asset nor /index.html.
  return std::nullopt;
}

}  // namespace lumora::fw
