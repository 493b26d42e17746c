// The slots large answers wait in for the page's fetch: served once, gone when they run out,
// at addresses no one can guess. The whole road, fetch included, runs on the real binary
// (tests/desktop/bridge.test.mjs).
#include "core/answer_slots.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumora::fw {
namespace {

using Clock = AnswerSlots::Clock;
const Clock::time_point t0{};

TEST(AnswerSlots, ASlotIsServedOnceWithItsTextAsItWasGiven) {
  AnswerSlots slots;
  std::string text = "中文 \"quoted\" \n" + std::string(3 << 20, 'x') + std::string("\0end", 4);
  std::string path = slots.hold(text, t0);
  EXPECT_TRUE(path.starts_with(kSlotPathPrefix)) << path;
  EXPECT_TRUE(is_slot_path(path));
  EXPECT_EQ(slots.take(path, t0 + std::chrono::seconds(1)), text);
  EXPECT_EQ(slots.size(), 0u);
  EXPECT_EQ(slots.take(path, t0 + std::chrono::seconds(1)), std::nullopt) << "a second fetch gets nothing";
}

TEST(AnswerSlots, PathsAreUnguessableAndOnlyTheExactOneServes) {
  AnswerSlots slots;
  std::set<std::string> paths;
  for (int i = 0; i < 50; ++i) paths.insert(slots.hold("answer", t0));
  EXPECT_EQ(paths.size(), 50u);
  const std::string& path = *paths.begin();
  EXPECT_EQ(path.size(), kSlotPathPrefix.size() + 32) << "128 bits of the secure source, in hex";
  for (std::string near : {path.substr(0, path.size() - 1), path + "0", std::string(kSlotPathPrefix),
                           std::string(kSlotPathPrefix) + "../index.html", std::string("/index.html")}) {
    EXPECT_EQ(slots.take(near, t0), std::nullopt) << near;
  }
  EXPECT_EQ(slots.size(), 50u);
  // A query or fragment does not change the address, as for every other path of the origin.
  EXPECT_EQ(slots.take(path + "?x=1", t0), "answer");
}

TEST(AnswerSlots, ASlotNeverFetchedRunsOutAfterItsLifetime) {
  AnswerSlots slots;
  std::string first = slots.hold("first", t0);
  std::string second = slots.hold("second", t0 + std::chrono::seconds(10));
  EXPECT_EQ(slots.expire(t0 + kSlotLifetime - std::chrono::milliseconds(1)), t0 + kSlotLifetime);
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.expire(t0 + kSlotLifetime), t0 + std::chrono::seconds(10) + kSlotLifetime) << "the next to run out";
  EXPECT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.take(first, t0 + kSlotLifetime), std::nullopt);
  // Taking runs the clock too: a slot past its time is not served, even unswept.
  EXPECT_EQ(slots.take(second, t0 + std::chrono::seconds(10) + kSlotLifetime), std::nullopt);
  EXPECT_EQ(slots.size(), 0u);
  EXPECT_EQ(slots.expire(t0 + std::chrono::hours(1)), std::nullopt);
}

TEST(AnswerSlots, ASweepTellsTheWaitUntilTheNextSlotRunsOut) {
  AnswerSlots slots;
  EXPECT_EQ(slots.sweep(t0), std::nullopt) << "no slot, no timer";
  slots.hold("a", t0);
  EXPECT_EQ(slots.sweep(t0), std::chrono::milliseconds(kSlotLifetime));
  EXPECT_EQ(slots.sweep(t0 + std::chrono::microseconds(1500)), kSlotLifetime - std::chrono::milliseconds(1))
      << "rounded up, so the timer never fires early";
  EXPECT_EQ(slots.sweep(t0 + kSlotLifetime), std::nullopt);
  EXPECT_EQ(slots.size(), 0u);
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
