// Reading a choice's look from the page's answer: only colours and plain font names get
// through, whatever the page puts in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/choice_list.h"

namespace lumora::fw {
namespace {

// Each row gives the text read, the colour expected or none for a refusal, and the alpha expected.
// Accepted rows show that comma and space-slash forms both parse, that "50%" alpha becomes 0.5,
// that surrounding spaces are trimmed, and that 15.6 rounds to 16. Hex, color(), two or five
// parts, channels of 256 or -1, alpha 2, percentage channels, a missing bracket, trailing text,
// keywords and the empty string are all refused.
TEST(ChoiceListColour, ReadsComputedColoursAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
    double alpha;
  };
  const Case cases[] = {
      {"rgb(16, 20, 29)", Rgb{16, 20, 29}, 1},
      {"rgba(249, 115, 22, 0.14)", Rgb{249, 115, 22}, 0.14},
      {"rgba(0, 0, 0, 0)", Rgb{0, 0, 0}, 0},
      {"rgb(16 20 29 / 50%)", Rgb{16, 20, 29}, 0.5},
      {"  rgb(255, 255, 255)  ", Rgb{255, 255, 255}, 1},
      {"rgb(15.6, 0, 0)", Rgb{16, 0, 0}, 1},
      {"#10141d", std::nullopt, 0},
      {"color(srgb 0.1 0.2 0.3)", std::nullopt, 0},
      {"rgb(1, 2)", std::nullopt, 0},
      {"rgb(1, 2, 3, 0.5, 1)", std::nullopt, 0},
      {"rgb(256, 0, 0)", std::nullopt, 0},
      {"rgb(-1, 0, 0)", std::nullopt, 0},
      {"rgba(1, 2, 3, 2)", std::nullopt, 0},
      {"rgb(10%, 0, 0)", std::nullopt, 0},
      {"rgb(1, 2, 3", std::nullopt, 0},
      {"rgb(1, 2, 3); } * { color: red", std::nullopt, 0},
      {"rgb(1, 2, red)", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto got = parse_css_colour(c.text);
    ASSERT_EQ(got.has_value(), c.rgb.has_value()) << c.text;
    // A refused row stops here, so the 0 alpha written in refused rows is never compared.
    if (!got) continue;
    EXPECT_EQ(got->rgb, *c.rgb) << c.text;
    EXPECT_DOUBLE_EQ(got->alpha, c.alpha) << c.text;
  }
}

// Builds a page answer with all six fields a style needs. `update` replaces only the top-level
// keys it is given, so each test changes one or two fields and keeps the rest valid.
std::string answer(const nlohmann::json& fields = nlohmann::json::object()) {
  nlohmann::json j = {{"optionBackground", "rgb(16, 20, 29)"}, {"optionColor", "rgb(241, 245, 249)"},
                      {"background", "rgb(23, 29, 40)"},       {"color", "rgb(200, 200, 200)"},
                      {"fontFamily", "-apple-system, \"Segoe UI\", 'PingFang SC', system-ui, sans-serif"},
                      {"fontSize", "13px"}};
  j.update(fields);
  return j.dump();
}

TEST(ChoiceListStyle, TakesTheOptionsLookThenTheChoices) {
  // The option's own background is opaque, so it wins over the choice's. The family list is split
  // at commas with quotes removed, and "13px" gives 13.
  auto own = read_choice_list_style(answer());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->background, (Rgb{16, 20, 29}));
  EXPECT_EQ(own->text, (Rgb{241, 245, 249}));
  EXPECT_EQ(own->font_families, (std::vector<std::string>{"-apple-system", "Segoe UI", "PingFang SC", "system-ui", "sans-serif"}));
  EXPECT_DOUBLE_EQ(own->font_px, 13);

  // An option without a background of its own shows the choice, in the choice's text colour.
  auto inherited = read_choice_list_style(answer({{"optionBackground", "rgba(0, 0, 0, 0)"}}));
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->background, (Rgb{23, 29, 40}));
  EXPECT_EQ(inherited->text, (Rgb{200, 200, 200}));

  // Half-transparent text is drawn as it shows on the background.
  auto faint = read_choice_list_style(answer({{"optionColor", "rgba(241, 245, 249, 0.5)"}}));
  ASSERT_TRUE(faint);
  // The expected colour comes from `mix` itself, with background first, text second and the text's
  // alpha as weight.
  EXPECT_EQ(faint->text, mix(Rgb{16, 20, 29}, Rgb{241, 245, 249}, 0.5));
}

TEST(ChoiceListStyle, FallsBackToThePlatformLookWhenTheAnswerIsNoStyle) {
  // Each answer is refused as a whole: JSON that is not an object or does not parse, no opaque
  // background in either field (half-transparent is not enough), injected or non-string
  // backgrounds, fully transparent text in both fields, or a keyword colour.
  const std::string answers[] = {
      "null",
      "\"text\"",
      "[1, 2]",
      "{not json",
      answer({{"optionBackground", "rgba(0, 0, 0, 0)"}, {"background", "rgba(0, 0, 0, 0.5)"}}),
      answer({{"optionBackground", "rgb(1, 2, 3); } menu { color: red"}, {"background", nullptr}}),
      answer({{"optionBackground", 7}, {"background", 7}}),
      answer({{"optionColor", "rgba(0, 0, 0, 0)"}, {"color", "rgba(0, 0, 0, 0)"}}),
      answer({{"optionColor", nullptr}, {"color", "blue"}}),
  };
  for (const std::string& a : answers) EXPECT_FALSE(read_choice_list_style(a)) << a;
}

TEST(ChoiceListStyle, KeepsOnlyPlainFontNamesAndSizes) {
  struct Case {
    nlohmann::json family, size;
    std::vector<std::string> families;
    double px;
  };
  // Families carrying braces, semicolons or escaped quotes are dropped, and so is a 200-character
  // name, while others, including non-Latin names, stay. Sizes keep only plain px values: 13 and
  // 12.5 pass, while "1em", "2px", "900px" and "NaNpx" give 0.
  const Case cases[] = {
      {"\"Evil\"; } * { color: red; }, serif", "13px", {"serif"}, 13},
      {"\"a\\\"b\", \"{x}\", Sans", "12.5px", {"Sans"}, 12.5},
      {"\"Noto Sans CJK SC\", \"文泉驿正黑\"", "1em", {"Noto Sans CJK SC", "文泉驿正黑"}, 0},
      {std::string(200, 'x') + ", Sans", "2px", {"Sans"}, 0},
      {"Sans", "900px", {"Sans"}, 0},
      {"Sans", "NaNpx", {"Sans"}, 0},
      {nullptr, nullptr, {}, 0},
  };
  for (const Case& c : cases) {
    auto style = read_choice_list_style(answer({{"fontFamily", c.family}, {"fontSize", c.size}}));
    // A style still comes back when every font field is refused, because the colours alone are
    // enough.
    ASSERT_TRUE(style) << c.family;
    EXPECT_EQ(style->font_families, c.families) << c.family;
    EXPECT_DOUBLE_EQ(style->font_px, c.px) << c.size;
  }
}

}  // namespace
}  // namespace lumora::fw
