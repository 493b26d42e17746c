// How each answer travels to the page, the same on both webviews: a value as its JSON, a
// string as the text, a large one by its slot, and a text that is no UTF-8 as JSON with each
// broken sequence replaced. The whole road runs on the real binary (tests/desktop/bridge.test.mjs,
// tests/windows/page.test.mjs).
#include "core/page_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/answer_slots.h"

namespace lumora::fw {
namespace {

// One call of the send callback: whether the answer resolved or rejected, its kind ("json", "text"
// or "fetch") and its payload. The defaulted == lets EXPECT_EQ compare all three fields at once.
struct Reply {
  bool ok;
  std::string kind, payload;
  bool operator==(const Reply&) const = default;
};

// Prints only the first 60 bytes of the payload, so a failing slot-sized case does not flood the
// log.
std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << "{ok " << r.ok << ", " << r.kind << ": " << r.payload.substr(0, 60) << "}";
}

// Each case feeds one answer through page_responder with a recording send callback and a fake hold
// callback. It then checks that exactly one reply came out and what, if anything, was handed to
// the hold.
TEST(PageAnswer, EachAnswerTravelsTheWayItsTextAllows) {
  // large is exactly kSlotAnswerBytes long, the shortest text that takes the slot; one byte less
  // stays in the reply. large_broken adds a lone 0xff, so it is slot-sized but not UTF-8.
  const std::string large(kSlotAnswerBytes, 'x');
  const std::string large_broken = std::string(kSlotAnswerBytes, 'x') + "\xff";
  struct Case {
    const char* what;
    bool ok;
    nlohmann::ordered_json answer;
    // When set, the fake hold returns a failure instead of a slot path.
    bool hold_fails;
    Reply reply;
    std::optional<std::string> held;  // what went into the slot
  };
  // In the broken cases each bad byte becomes its own U+FFFD (ef bf bd): "a\xff\xc0z" gets two,
  // and the surrogate ed a0 80 gets three. A refused hold turns even a resolve into a rejected
  // "text" reply carrying the hold's error.
  const std::vector<Case> cases = {
      {"a value as its JSON, its keys in their order", true, {{"b", 1}, {"a", "中"}}, false,
       {true, "json", R"({"b":1,"a":"中"})"}, {}},
      {"a failure's value as its JSON", false, 42, false, {false, "json", "42"}, {}},
      {"a string as the text itself", true, "中文 \"quoted\"", false, {true, "text", "中文 \"quoted\""}, {}},
      {"NUL is a character like any other", true, std::string("a\0b", 3), false,
       {true, "text", std::string("a\0b", 3)}, {}},
      {"a failure's text as the text", false, "refused", false, {false, "text", "refused"}, {}},
      {"the empty text", true, "", false, {true, "text", ""}, {}},
      {"just under the slot size stays in the reply", true, std::string(kSlotAnswerBytes - 1, 'x'), false,
       {true, "text", std::string(kSlotAnswerBytes - 1, 'x')}, {}},
      {"no UTF-8: JSON with the broken bytes replaced", true, "a\xff\xc0z", false,
       {true, "json", "\"a\xef\xbf\xbd\xef\xbf\xbdz\""}, {}},
      {"a surrogate is no UTF-8 either", false, "\xed\xa0\x80", false,
       {false, "json", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, {}},
      {"a large text by its slot", true, large, false, {true, "fetch", "/slot"}, large},
      {"a large failure by its slot", false, large, false, {false, "fetch", "/slot"}, large},
      {"a large text that is no UTF-8 never by a slot", true, large_broken, false,
       {true, "json", "\"" + large + "\xef\xbf\xbd\""}, {}},
      {"a slot refused rejects with why", true, large, true, {false, "text", "the slots are full"}, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Reply> replies;
    std::optional<std::string> held;
    // The hold's success value ("/slot") becomes the payload of a "fetch" reply.
    Responder responder = page_responder(
        [&](bool ok, const char* kind, std::string payload) { replies.push_back({ok, kind, std::move(payload)}); },
        [&](std::string text) -> Result<std::string> {
          // The text is recorded before the failure check, so the refused case still shows that
          // the text reached the hold.
          held = std::move(text);
          if (c.hold_fails) return fail("the slots are full");
          return std::string("/slot");
        });
    // The case is const and resolve/reject take the answer by rvalue, so a copy is moved in.
    nlohmann::ordered_json answer = c.answer;
    if (c.ok) {
      responder.resolve(std::move(answer));
    } else {
      responder.reject(std::move(answer));
    }
    // ASSERT rather than EXPECT, so replies[0] is never read when no reply was sent.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
    // held stays empty unless the hold ran; small answers and large broken text must never reach
    // it.
    EXPECT_EQ(held, c.held);
  }
}

// Invalid UTF-8 goes as Json whatever its size. Only valid text is split by size: kSlotAnswerBytes
// and up goes by Slot, anything shorter goes as Text. The last case, kSlotAnswerBytes plus a
// cut-off 0xc3, shows invalidity winning over size.
TEST(PageAnswer, TheWayOfATextDependsOnItsFormAndSize) {
  struct Case {
    std::string text;
    AnswerWay way;
  } const cases[] = {
      {"", AnswerWay::Text},
      {"plain", AnswerWay::Text},
      {std::string(kSlotAnswerBytes - 1, 'a'), AnswerWay::Text},
      {std::string(kSlotAnswerBytes, 'a'), AnswerWay::Slot},
      {"\x80", AnswerWay::Json},
      {std::string(kSlotAnswerBytes, 'a') + "\xc3", AnswerWay::Json},
  };
  // Streams only the size on failure, keeping the log short for the large texts.
  for (const Case& c : cases) EXPECT_EQ(text_answer_way(c.text), c.way) << c.text.size();
}

}  // namespace
}  // namespace lumora::fw
