// Reading a choice's look from the page, for a list the platform draws.
#include "core/choice_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lumora::fw {

namespace {

// Enough for any real font stack; a longer answer is cut, not refused.
constexpr std::size_t kMaxFamilies = 16;
constexpr std::size_t kMaxFamilyBytes = 64;
constexpr double kMinFontPx = 6, kMaxFontPx = 72;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A family name that can go into a quoted name of a style sheet as it is: printable, no
// quote or backslash, no control character.
bool plain_family(std::string_view name) {
  if (name.empty() || name.size() > kMaxFamilyBytes) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\' || c == ';' || c == '{' || c == '}';
  });
}

// A computed font-family list: names, some quoted, separated by commas.
std::vector<std::string> parse_families(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size();
    char c = end ? ',' : list[i];
    if (quote && !end) {
      if (c == '\\' && i + 1 < list.size()) ++i;  // an escaped character, quote or not
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != ',') continue;
    std::string_view name = trim(list.substr(start, i - start));
    start = i + 1;
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    if (plain_family(name) && out.size() < kMaxFamilies) out.emplace_back(name);
  }
  return out;
}

std::optional<std::string> string_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Rgba> colour_field(const nlohmann::json& j, const char* key) {
  auto text = string_field(j, key);
  return text ? parse_css_colour(*text) : std::nullopt;
}

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

const std::string& choice_list_style_script() {
  // The list shows the options' look, as browsers that draw the list themselves do; an
  // option without a background of its own shows the choice's.
  static const std::string script = R"JS((function () {
  var choice = document.activeElement;
  if (!choice || choice.localName !== 'select') return null;
  var option = choice.options[choice.selectedIndex >= 0 ? choice.selectedIndex : 0];
  var own = getComputedStyle(choice), item = option ? getComputedStyle(option) : own;
  return JSON.stringify({
    optionBackground: item.backgroundColor, optionColor: item.color,
    background: own.backgroundColor, color: own.color,
    fontFamily: own.fontFamily, fontSize: own.fontSize
  });
})())JS";
  return script;
}

std::optional<Rgba> parse_css_colour(std::string_view text) {
  text = trim(text);
  std::string_view body;
  if (text.starts_with("rgba(")) body = text.substr(5);
  else if (text.starts_with("rgb(")) body = text.substr(4);
  else return std::nullopt;
  if (!body.ends_with(')')) return std::nullopt;
  body.remove_suffix(1);
  // "r, g, b[, a]" or "r g b[ / a]".
  std::vector<double> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    char c = i < body.size() ? body[i] : ',';
    if (c != ',' && c != '/' && c != ' ') continue;
    std::string_view part = body.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    bool percent = part.ends_with('%');
    if (percent) part.remove_suffix(1);
    auto v = parse_number(part);
    if (!v || percent) {
      // Only an alpha may be a percentage.
      if (!v || parts.size() != 3) return std::nullopt;
      *v /= 100;
    }
    parts.push_back(*v);
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (parts[i] < 0 || parts[i] > 255) return std::nullopt;
  double alpha = parts.size() == 4 ? parts[3] : 1;
  if (alpha < 0 || alpha > 1) return std::nullopt;
  return Rgba{Rgb{channel(parts[0]), channel(parts[1]), channel(parts[2])}, alpha};
}

Rgb mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto m = [t](std::uint8_t x, std::uint8_t y) { return channel(x + (y - x) * t); };
  return Rgb{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

std::optional<ChoiceListStyle> read_choice_list_style(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto option_background = colour_field(j, "optionBackground");
  auto background = colour_field(j, "background");
  // The list is drawn opaque: a see-through background says nothing about what lies behind.
  const bool own = option_background && option_background->alpha >= 1;
  if (!own && !(background && background->alpha >= 1)) return std::nullopt;
  ChoiceListStyle style;
  style.background = own ? option_background->rgb : background->rgb;
  auto text = colour_field(j, own ? "optionColor" : "color");
  if (!text) text = colour_field(j, "color");
  if (!text || text->alpha <= 0) return std::nullopt;
  style.text = mix(style.background, text->rgb, text->alpha);
  if (auto families = string_field(j, "fontFamily")) style.font_families = parse_families(*families);
  if (auto size = string_field(j, "fontSize"); size && size->ends_with("px")) {
    auto px = parse_number(std::string_view(*size).substr(0, size->size() - 2));
    if (px && *px >= kMinFontPx && *px <= kMaxFontPx) style.font_px = *px;
  }
  return style;
}

}  // namespace lumora::fw
