#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::fw {

// Where the page's files come from. Lookups may come from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The asset's bytes for a key with a leading "/", or nothing when the key is not held.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
};

// A response header: name and value.
using Header = std::pair<std::string, std::string>;

// What the shell's own origin answers for a request path: the asset at that path, or the
// page at "/index.html" for "/", a trailing slash and every path it does not hold. A
// content-security policy, when one is configured, goes with every such answer.
struct OriginAnswer {
  std::string mime_type;
  std::string body;
  std::vector<Header> headers;  // beyond the type and the length
};
std::optional<OriginAnswer> answer_origin_request(const AssetProvider& assets, std::string_view path,
                                                  const std::optional<std::string>& csp = std::nullopt);

}  // namespace lumora::fw
