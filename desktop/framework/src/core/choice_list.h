#pragma once
// The look of a choice's open list, read from the page. A webview that draws the list of a
// `select` as a platform menu in the desktop's theme (WebKitGTK) leaves it unreadable on a
// dark page; the backend asks the page for the colours and font of the choice that opened it
// and draws the list in them. The answer comes from the page, so it is read only as numbers
// and plain font names and never handed on as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::fw {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct ChoiceListStyle {
  Rgb background;
  Rgb text;
  std::vector<std::string> font_families;  // in the page's order; empty: the platform's font
  double font_px = 0;                       // 0: the platform's size
};

// The script that asks: run in a world of its own (so page scripts cannot stand in for the
// DOM functions it calls), it answers a JSON text, or null when no choice has the focus.
const std::string& choice_list_style_script();

// The style in the script's answer, or nothing when the answer is not one (no choice, no
// opaque background, anything malformed): the list then keeps the platform's look.
std::optional<ChoiceListStyle> read_choice_list_style(std::string_view json);

// A CSS colour as computed styles give it ("rgb(r, g, b)", "rgba(r, g, b, a)", also the
// space-separated form), with its alpha from 0 to 1.
struct Rgba {
  Rgb rgb;
  double alpha = 1;
};
std::optional<Rgba> parse_css_colour(std::string_view text);

// The colour a share t (0..1) of the way from a to b.
Rgb mix(Rgb a, Rgb b, double t);

}  // namespace lumora::fw
