// What the app's own origin answers for a request path.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "core/origin.h"
#include "lumora/framework/assets.h"

namespace lumora::fw {
namespace {

// An `AssetProvider` over a fixed map. Lookup is by exact key, and an absent key gives nullopt,
// which lets `answer_origin_request` fall back to the page.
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

// Only "/index.html" is held. Every path here, including the empty path, query strings, fragments
// and dotted or encoded parent paths, gets the page back as HTML.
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
  // "/app.js" is held, so it answers itself, and the ".js" key comes back with the JavaScript
  // type.
  auto js = answer_origin_request(assets, "/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "js");
  EXPECT_EQ(js->mime_type, "text/javascript; charset=utf-8");
}

TEST(OriginAnswer, NothingWhenThePageItselfIsMissing) {
  // With no "/index.html" there is no fallback, so even "/" gets no answer.
  TableAssets assets(std::map<std::string, std::string>{});
  EXPECT_FALSE(answer_origin_request(assets, "/"));
}

// The response each backend hands its webview: a slot's text once to a GET of the page that
// holds it, 404 for every other slot request, the assets as they are; with the headers.
TEST(OriginResponse, SlotsAndAssetsAnswerWithTheirStatusTypeAndHeaders) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The same default time point is used to hold and to answer, so no slot has aged between the
  // two.
  const auto now = AnswerSlots::Clock::time_point{};
  TableAssets assets(std::map<std::string, std::string>{{"/index.html", "page"}, {"/app.js", "js"}});
  AnswerSlots slots;
  // `hold` returns the slot's request path, and `value()` fails the test if holding was refused.
  const std::string held = slots.hold("the answer", now).value();
  // This path has a slot's shape, the prefix plus 32 zeros, but was never handed out by `hold`.
  const std::string other_slot = std::string(kSlotPathPrefix) + std::string(32, '0');
  // A Content-Length of 10 is the length of "the answer", and 14 is the length of "no such
  // answer"; slot answers always carry no-store.
  const Headers slot_headers_of_10{
      {"Content-Type", kSlotMimeType}, {"Content-Length", "10"}, {"Cache-Control", "no-store"}};
  const Headers slot_headers_of_14{
      {"Content-Type", kSlotMimeType}, {"Content-Length", "14"}, {"Cache-Control", "no-store"}};
  struct Case {
    const char* what;
    bool page_slots;  // whether the request may reach the page's slots
    std::string method, path;
    int status;
    std::string mime_type, body;
    Headers headers;
  };
  // Rows run in order against one `AnswerSlots`. The HEAD and the request without slots must not
  // use up the slot, the GET with a query then takes it, and the repeated GET finds it gone.
  // Moving the "served once" row before the GET would break both rows.
  const Case cases[] = {
      {"a HEAD leaves the slot for the GET", true, "HEAD", held, 404, kSlotMimeType, "no such answer",
       slot_headers_of_14},
      {"another page's request reaches no slot", false, "GET", held, 404, kSlotMimeType, "no such answer",
       slot_headers_of_14},
      {"the page's GET gets the text", true, "GET", held + "?x=1", 200, kSlotMimeType, "the answer",
       slot_headers_of_10},
      {"a slot is served once", true, "GET", held, 404, kSlotMimeType, "no such answer", slot_headers_of_14},
      {"an address never held", true, "GET", other_slot, 404, kSlotMimeType, "no such answer", slot_headers_of_14},
      {"an asset", true, "GET", "/app.js", 200, "text/javascript; charset=utf-8", "js",
       {{"Content-Type", "text/javascript; charset=utf-8"}, {"Content-Length", "2"}}},
      {"the page, for any other path and any method", false, "POST", "", 200, "text/html; charset=utf-8", "page",
       {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without page slots, a null pointer is passed, so a slot path gets 404.
    auto answer = answer_origin(assets, c.page_slots ? &slots : nullptr, c.method, c.path, now);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_STREQ(answer->reason, c.status == 200 ? "OK" : "Not Found");
    EXPECT_EQ(answer->mime_type, c.mime_type);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->headers, c.headers);
  }
}

TEST(OriginResponse, AConfiguredPolicyGoesWithTheAssetsNotWithASlot) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const auto now = AnswerSlots::Clock::time_point{};
  // The policy header is added to the page and asset answers only, while a slot answer keeps its
  // own three headers. Both bodies are 4 bytes, hence the Content-Length of 4.
  const std::string policy = "default-src 'self'";
  TableAssets assets(std::map<std::string, std::string>{{"/index.html", "page"}});
  AnswerSlots slots;
  const std::string held = slots.hold("text", now).value();
  auto page = answer_origin(assets, &slots, "GET", "/", now, policy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                    {"Content-Length", "4"},
                                    {"Content-Security-Policy", policy}}));
  auto slot = answer_origin(assets, &slots, "GET", held, now, policy);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->headers, (Headers{{"Content-Type", kSlotMimeType}, {"Content-Length", "4"}, {"Cache-Control", "no-store"}}));
}

TEST(OriginResponse, NoneWithoutThePageButASlotPathStillAnswers) {
  TableAssets assets(std::map<std::string, std::string>{});
  AnswerSlots slots;
  const auto now = AnswerSlots::Clock::time_point{};
  const std::string held = slots.hold("text", now).value();
  // A missing page gives no answer for "/", but a held slot is still served, since it needs no
  // assets.
  EXPECT_FALSE(answer_origin(assets, &slots, "GET", "/", now));
  auto answer = answer_origin(assets, &slots, "GET", held, now);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "text");
}

}  // namespace
}  // namespace lumora::fw
