// What the app's own origin answers for a request path.
#include <gtest/gtest.h>

#include <map>

#include "lumora/framework/assets.h"

namespace lumora::fw {
namespace {

class TableAssets final : public AssetProvider {
 public:
  explicit TableAssets(std::map<std::string, std::string> t) : table_(std::move(t)) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = table_.find(std::string(key));
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> table_;
};

TEST(OriginAnswer, EveryPathTheMapDoesNotHoldAnswersThePageAsHtml) {
  TableAssets assets(std::map<std::string, std::string>{{"/index.html", "<!DOCTYPE html><p>page</p>"}});
  for (const char* path : {"/", "/index.html", "/index.html/", "", "/api/health", "/api/job?id=1", "/a/b/c.js",
                           "/index.html?x=1#frag", "/%2e%2e/etc/passwd", "/../../etc/passwd"}) {
    auto answer = answer_origin_request(assets, path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->body, "<!DOCTYPE html><p>page</p>") << path;
    EXPECT_EQ(answer->mime_type, "text/html; charset=utf-8") << path;
  }
}

TEST(OriginAnswer, HeldAssetsAnswerThemselvesWithTheirType) {
  TableAssets assets(std::map<std::string, std::string>{{"/index.html", "page"}, {"/app.js", "js"}});
  auto js = answer_origin_request(assets, "/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "js");
  EXPECT_EQ(js->mime_type, "text/javascript; charset=utf-8");
}

TEST(OriginAnswer, NothingWhenThePageItselfIsMissing) {
  TableAssets assets(std::map<std::string, std::string>{});
  EXPECT_FALSE(answer_origin_request(assets, "/"));
}

}  // namespace
}  // namespace lumora::fw
