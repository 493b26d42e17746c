// The bridge's reading of a call at its limits: the depth and size a call may have, and what a
// well-formed call yields. The faults of each field are covered on the real binary
// (tests/desktop/bridge.test.mjs).
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::fw {
namespace {

const std::string kKey = "k3y";

std::string call_with_args(const std::string& args, bool raw = false) {
  return R"({"key":")" + kKey + R"(","cmd":"c","args":)" + args + R"(,"raw":)" + (raw ? "true" : "false") + "}";
}

// Arrays nested so that the call, counted as the first level, has `levels` levels in all.
std::string nested_args(int levels) {
  int inside = levels - 1;  // the call object itself is one
  return std::string(inside, '[') + std::string(inside, ']');
}

TEST(BridgeCall, DepthUpToTheLimitIsReadAndBeyondItRefusedNamingTheField) {
  auto at_limit = read_bridge_call(call_with_args(nested_args(kMaxCallDepth)), kKey);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  auto beyond = read_bridge_call(call_with_args(nested_args(kMaxCallDepth + 1)), kKey);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text, "`args` is nested more than 64 levels deep");
  // Far beyond: refused the same way, without building the skipped part.
  auto far = read_bridge_call(call_with_args(nested_args(200000)), kKey);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().text, "`args` is nested more than 64 levels deep");
}

TEST(BridgeCall, SizeUpToTheLimitIsReadAndBeyondItRefused) {
  // Padded with blanks, which JSON allows and which are quick to read.
  std::string call = call_with_args("{}");
  call.resize(kMaxCallBytes, ' ');
  auto at_limit = read_bridge_call(call, kKey);
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  call.push_back(' ');
  auto beyond = read_bridge_call(call, kKey);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text, "the call is 8388609 bytes long, more than the 8388608 a call may carry");
}

TEST(BridgeCall, ARefusedRawCallNamesItsCommand) {
  std::string call = R"({"key":")" + kKey + R"(","cmd":"backend_api","args":[1,300],"raw":true})";
  auto refused = read_bridge_call(call, kKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "command backend_api refused: `args` item 1 must be a byte (a whole number from 0 to 255), got 300");
}

TEST(BridgeCall, AWellFormedCallYieldsItsCommandAndArguments) {
  auto json = read_bridge_call(call_with_args(R"({"path":"/a"})"), kKey);
  ASSERT_TRUE(json) << json.error().text;
  EXPECT_EQ(json.value().cmd, "c");
  EXPECT_EQ(std::get<nlohmann::json>(json.value().payload), (nlohmann::json{{"path", "/a"}}));
  auto raw = read_bridge_call(call_with_args("[0,127,255]", true), kKey);
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(std::get<RawBytes>(raw.value().payload), (RawBytes{0, 127, 255}));
  // The key decides before anything else after the command.
  auto stranger = read_bridge_call(call_with_args("{}"), "other");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().text,
            "command c refused: `key` is not the run's: the call did not come from the app's own page");
}

// WebView2's web messages carry no reply, so the call's id, its first field, is read even
// from a call that is then refused unread.
TEST(BridgeCall, TheLeadingIdOfAWebMessageIsReadWithoutTheRest) {
  EXPECT_EQ(leading_call_id(R"({"id":7,"key":"k3y","cmd":"c"})"), 7);
  EXPECT_EQ(leading_call_id(" { \"id\" : 42 , \"x\": [[[[ no json"), 42);
  EXPECT_EQ(leading_call_id(R"({"id":1})"), 1);
  EXPECT_EQ(leading_call_id(R"({"id":999999999999999,"cmd":"c"})"), 999999999999999);
  EXPECT_EQ(leading_call_id(R"({"id":9999999999999999,"cmd":"c"})"), std::nullopt) << "beyond a double's exact range";
  EXPECT_EQ(leading_call_id(R"({"key":"k3y","id":7})"), std::nullopt) << "not the first field";
  EXPECT_EQ(leading_call_id(R"({"id":"7","cmd":"c"})"), std::nullopt);
  EXPECT_EQ(leading_call_id(R"({"id":-7,"cmd":"c"})"), std::nullopt);
  EXPECT_EQ(leading_call_id(R"({"id":7.5,"cmd":"c"})"), std::nullopt);
  EXPECT_EQ(leading_call_id("[7]"), std::nullopt);
  EXPECT_EQ(leading_call_id(""), std::nullopt);
}

}  // namespace
}  // namespace lumora::fw
