// The token, the port and the quoted debug form of the records.
#include <gtest/gtest.h>

#include <set>

#include "fixtures.h"
#include "server/debug_form.h"
#include "server/server_manager.h"
#include "support/log_capture.h"

namespace lumora::server {
namespace {

using test::Reply;
using test::TestServer;

// 50 tokens must each be TOKEN_LENGTH characters drawn from the alphabet, and all 50 must differ.
TEST(ServerGenerateToken, Is48CharactersOfTheAlphabetAndDiffersFromRunToRun) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string token = generate_token();
    ASSERT_EQ(token.size(), TOKEN_LENGTH);
    for (char c : token) ASSERT_TRUE(test::in_token_alphabet(c)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ServerGenerateToken, UsesEveryCharacterOfTheAlphabet) {
  // 2000 tokens = 96000 draws; a missing character would mean a broken mapping.
  std::set<char> used;
  for (int i = 0; i < 2000; ++i)
    for (char c : generate_token()) used.insert(c);
  // 62 is 26 upper-case letters, 26 lower-case letters and 10 digits.
  EXPECT_EQ(used.size(), 62u);
}

// The top 6 bits of each word index A-Z a-z 0-9; 62 and 63 are drawn again; the low 26 bits
// do not matter.
struct WordCase {
  const char* name;
  // The fake word source cycles through these, so a short list fills a whole token.
  std::vector<std::uint32_t> words;  // repeated cyclically
  std::string expected_prefix;
};

class ServerTokenWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(ServerTokenWords, MapsTheTopSixBits) {
  const auto& c = GetParam();
  std::size_t i = 0;
  std::size_t draws = 0;
  // Each call counts as one draw; rejected words cost extra draws, so draws can exceed
  // TOKEN_LENGTH but never fall below it.
  std::string token = generate_token([&] {
    ++draws;
    return c.words[i++ % c.words.size()];
  });
  ASSERT_EQ(token.size(), TOKEN_LENGTH);
  EXPECT_EQ(token.substr(0, c.expected_prefix.size()), c.expected_prefix);
  EXPECT_GE(draws, TOKEN_LENGTH);
}

// Shifting by 26 puts index in the top 6 of the 32 bits, and low fills the other 26. For example,
// top(25) is 25 << 26.
std::uint32_t top(std::uint32_t index, std::uint32_t low = 0) { return (index << 26) | low; }

INSTANTIATE_TEST_SUITE_P(
    Server, ServerTokenWords,
    ::testing::Values(
        WordCase{"edges", {top(0), top(25), top(26), top(51), top(52), top(61)}, "AZaz09"},
        WordCase{"low_bits_ignored", {top(0, 0x3FFFFFF), top(1, 12345), top(2, 1)}, "ABC"},
        WordCase{"62_and_63_drawn_again", {top(62), top(63), top(7), top(63), top(8)}, "HI"},
        WordCase{"all_ones_word_is_63", {0xFFFFFFFFu, top(61)}, "999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerGenerateToken, DiscardsOnlyWhenAllDrawsAreOutOfRange) {
  // 62 and 63 alternate with 0: every second draw is kept, so 96 draws for 48 characters.
  std::size_t draws = 0;
  // The first call returns top(62), so the draws run rejected, kept, and so on: 48 kept draws take
  // 96 calls.
  std::string token = generate_token([&] { return (draws++ % 2 == 0) ? top(62) : top(0); });
  EXPECT_EQ(token, std::string(48, 'A'));
  EXPECT_EQ(draws, 96u);
}

TEST(ServerAllocatePort, GivesAFreeLoopbackPortThatWasClosedAgain) {
  // Zero would mean no port was obtained.
  std::uint16_t port = allocate_port();
  ASSERT_NE(port, 0);
  // Closed at once: we can listen on it ourselves.
  TestServer server(Reply::Ok200, port);
  EXPECT_TRUE(server.listening()) << port;
}

TEST(ServerAllocatePort, FallsBackTo18233WithoutARecord) {
  test::LogCapture cap(LOG_TARGET);
  // A failing source, a null source and a succeeding source: the first two fall back to 18233 and
  // the third passes 8080 through, all without writing a record.
  EXPECT_EQ(allocate_port([]() -> fw::Result<std::uint16_t> { return fw::fail("Address already in use"); }), 18233);
  EXPECT_EQ(allocate_port(nullptr), 18233);
  EXPECT_EQ(allocate_port([]() -> fw::Result<std::uint16_t> { return std::uint16_t{8080}; }), 8080);
  EXPECT_TRUE(cap.records().empty());
}

// --- The debug form ---------------------------------------------------------------------

struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

class ServerDebugQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ServerDebugQuote, QuotesInTheDebugForm) { EXPECT_EQ(debug_quote(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Server, ServerDebugQuote,
    ::testing::Values(QuoteCase{"plain", "/opt/lumora/lumora-server", "\"/opt/lumora/lumora-server\""},
                      QuoteCase{"empty", "", "\"\""},
                      QuoteCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"controls", "t\tr\rn\n", "\"t\\tr\\rn\\n\""},
                      QuoteCase{"nul_and_escape", std::string("a\0b\x1b", 4), "\"a\\0b\\u{1b}\""},
                      QuoteCase{"del", "\x7f", "\"\\u{7f}\""},
                      QuoteCase{"chinese_kept", "用户/笔记", "\"用户/笔记\""},
                      QuoteCase{"single_quote_kept", "it's", "\"it's\""},
                      QuoteCase{"invalid_utf8_bytes", "a\xff\xfe" "b", "\"a\\xFF\\xFEb\""},
                      QuoteCase{"truncated_sequence", "\xe7\x94", "\"\\xE7\\x94\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerDebugList, IsABracketedCommaSeparatedListOfQuotedTexts) {
  // Each item is quoted as debug_quote does, and the items are joined with ", " inside brackets;
  // an empty list gives "[]".
  EXPECT_EQ(debug_list({"serve-ui", "--port", "18233"}), "[\"serve-ui\", \"--port\", \"18233\"]");
  EXPECT_EQ(debug_list({"-m", "lumora.cli"}), "[\"-m\", \"lumora.cli\"]");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a\"b"}), "[\"a\\\"b\"]");
}

// A path is quoted like any other text, including a relative one such as "../.venv/bin/python".
TEST(ServerDebugPath, QuotesThePathsBytes) {
  EXPECT_EQ(debug_path("../.venv/bin/python"), "\"../.venv/bin/python\"");
  EXPECT_EQ(debug_path("python3"), "\"python3\"");
}

}  // namespace
}  // namespace lumora::server
