#pragma once
// The quoted "debug form" of texts, paths and lists that the diagnostic records show: a text
// or a path between double quotes with escapes, a list in brackets (fmt 9 has no `{:?}`).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::server {

// `"text"`: `"` and `\` escaped with a backslash; tab, CR, LF and NUL as \t \r \n \0;
// other control characters as \u{hex}; bytes that are not valid UTF-8 as \xHH. Other
// characters (Chinese among them) appear as they are.
std::string debug_quote(std::string_view text);
// A path in the same form, from its bytes (on Windows its UTF-8 form).
std::string debug_path(const std::filesystem::path& path);
// `["a", "b"]`: each element in debug_quote form, separated by ", ".
std::string debug_list(const std::vector<std::string>& items);

}  // namespace lumora::server
