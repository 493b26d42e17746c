// The slots large answers wait in for the page's fetch: served once, gone when they run out,
// at addresses no one can guess. The whole road, fetch included, runs on the real binary
// (tests/desktop/bridge.test.mjs).
#include "core/answer_slots.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumora::fw {
namespace {

using Clock = AnswerSlots::Clock;
const Clock::time_point t0{};

TEST(AnswerSlots, ASlotIsServedOnceWithItsTextAsItWasGiven) {
  AnswerSlots slots;
  std::string text = "中文 \"quoted\" \n" + std::string(3 << 20, 'x') + std::string("\0end", 4);
  std::string path = slots.hold(text, t0).value();
  EXPECT_TRUE(path.starts_with(kSlotPathPrefix)) << path;
  EXPECT_TRUE(is_slot_path(path));
  EXPECT_EQ(slots.take("GET", path, t0 + std::chrono::seconds(1)), text);
  EXPECT_EQ(slots.size(), 0u);
  EXPECT_EQ(slots.take("GET", path, t0 + std::chrono::seconds(1)), std::nullopt) << "a second fetch gets nothing";
}

TEST(AnswerSlots, PathsAreUnguessableAndOnlyTheExactOneServes) {
  AnswerSlots slots;
  std::set<std::string> paths;
  for (int i = 0; i < 50; ++i) paths.insert(slots.hold("answer", t0).value());
  EXPECT_EQ(paths.size(), 50u);
  const std::string& path = *paths.begin();
  EXPECT_EQ(path.size(), kSlotPathPrefix.size() + 32) << "128 bits of the secure source, in hex";
  for (std::string near : {path.substr(0, path.size() - 1), path + "0", std::string(kSlotPathPrefix),
                           std::string(kSlotPathPrefix) + "../index.html", std::string("/index.html")}) {
    EXPECT_EQ(slots.take("GET", near, t0), std::nullopt) << near;
  }
  EXPECT_EQ(slots.size(), 50u);
  // A query or fragment does not change the address, as for every other path of the origin.
  EXPECT_EQ(slots.take("GET", path + "?x=1", t0), "answer");
}

TEST(AnswerSlots, ASlotNeverFetchedRunsOutAfterItsLifetime) {
  AnswerSlots slots;
  std::string first = slots.hold("first", t0).value();
  std::string second = slots.hold("second", t0 + std::chrono::seconds(10)).value();
  EXPECT_EQ(slots.expire(t0 + kSlotLifetime - std::chrono::milliseconds(1)), t0 + kSlotLifetime);
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.expire(t0 + kSlotLifetime), t0 + std::chrono::seconds(10) + kSlotLifetime) << "the next to run out";
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.take("GET", first, t0 + kSlotLifetime), std::nullopt);
  // Taking runs the clock too: a slot past its time is not served, even unswept.
  EXPECT_EQ(slots.take("GET", second, t0 + std::chrono::seconds(10) + kSlotLifetime), std::nullopt);
  EXPECT_EQ(slots.size(), 0u);
  EXPECT_EQ(slots.expire(t0 + std::chrono::hours(1)), std::nullopt);
}

TEST(AnswerSlots, ASweepTellsTheWaitUntilTheNextSlotRunsOut) {
  AnswerSlots slots;
  EXPECT_EQ(slots.sweep(t0), std::nullopt) << "no slot, no timer";
  ASSERT_TRUE(slots.hold("a", t0));
  EXPECT_EQ(slots.sweep(t0), std::chrono::milliseconds(kSlotLifetime));
  EXPECT_EQ(slots.sweep(t0 + std::chrono::microseconds(1500)), kSlotLifetime - std::chrono::milliseconds(1))
      << "rounded up, so the timer never fires early";
  EXPECT_EQ(slots.sweep(t0 + kSlotLifetime), std::nullopt);
  EXPECT_EQ(slots.size(), 0u);
}

TEST(AnswerSlots, OnlyAGetTakesASlotAndAnyOtherMethodLeavesItAlone) {
  AnswerSlots slots;
  std::string path = slots.hold("answer", t0).value();
  for (const char* method : {"HEAD", "POST", "OPTIONS", "get", ""}) EXPECT_EQ(slots.take(method, path, t0), std::nullopt) << method;
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.take("GET", path, t0), "answer");
}

// A page that keeps calling and never fetches cannot make the window hold more than the
// bound; a slot fetched, or run out, makes room again.
TEST(AnswerSlots, AllSlotsTogetherHoldNoMoreThanTheBound) {
  AnswerSlots slots;
  const std::string piece((kSlotsTotalBytes / 4), 'x');
  std::vector<std::string> held;
  for (int i = 0; i < 4; ++i) held.push_back(slots.hold(piece, t0).value());
  EXPECT_EQ(slots.held_bytes(), kSlotsTotalBytes);
  auto refused = slots.hold("y", t0 + std::chrono::seconds(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the answer of 1 bytes cannot be held for the page: the answers not yet fetched would "
                                  "take more than 128 MiB");
  EXPECT_EQ(slots.size(), 4u) << "the refused text holds no slot";

  ASSERT_TRUE(slots.take("GET", held[0], t0));
  EXPECT_TRUE(slots.hold(piece, t0 + std::chrono::seconds(2)));
  EXPECT_FALSE(slots.hold("y", t0 + std::chrono::seconds(2)));
  // The three first slots run out at t0 + lifetime; the fourth, added later, is still held.
  EXPECT_TRUE(slots.hold(std::string(kSlotsTotalBytes / 2, 'z'), t0 + kSlotLifetime));
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.held_bytes(), kSlotsTotalBytes / 4 * 3);
  EXPECT_FALSE(slots.hold(std::string(kSlotsTotalBytes / 4 + 1, 'z'), t0 + kSlotLifetime));
}

TEST(AnswerSlots, OnlyThePrefixMarksASlotPath) {
  for (const char* path : {"/__lumora/answer/", "/__lumora/answer/abc", "/__lumora/answer/abc?x#y"})
    EXPECT_TRUE(is_slot_path(path)) << path;
  for (const char* path : {"/", "/index.html", "/__lumora/answer", "/__lumora/", "/x/__lumora/answer/abc",
                           "/index.html?/__lumora/answer/abc"})
    EXPECT_FALSE(is_slot_path(path)) << path;
}

}  // namespace
}  // namespace lumora::fw
