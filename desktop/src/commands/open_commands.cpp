#include "commands/open_commands.h"

#include <string_view>

#include "sys/fs.h"
#include "sys/platform.h"

namespace lumora::commands {
namespace {

CommandResult handed_over(const fw::Result<>& r, std::string_view failure_prefix) {
  if (r) return nlohmann::ordered_json();
  return fw::fail(std::string(failure_prefix) + r.error().text);
}

// "A file" is anything that exists and is not a folder (links followed): a device or a pipe
// counts too, so its folder is what gets shown.
bool is_file_like(const sys::fs::path& path) { return sys::exists(path) && !sys::is_dir(path); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The default handler picks the program by the link's scheme, and a scheme such as file:,
// javascript: or one a program registered for itself would start that program with the
// page's text. So only web and mail links go out. The scheme is read the way URI parsers read
// it (a letter, then letters, digits, "+", "-" or "." up to the first ":"), case-insensitively;
// text without such a scheme is refused too.
bool is_web_or_mail_link(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    scheme += ascii_lower(c);
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Every system call these texts reach reads them up to their first NUL, so a NUL would let
// the page pass one text to the checks and a shorter one to the desktop
// ("https://example.com/a\0/../b" opens "https://example.com/a", "note.md\0/etc" acts on
// note.md). Such a text is refused before anything looks at it.
constexpr std::string_view kPathHasNul = "路径中含有空字符 (U+0000)";
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

CommandResult open_file(fw::Desktop& desktop, const std::string& path) {
  if (has_nul(path)) return fw::fail("无法打开文件: " + std::string(kPathHasNul));
  return handed_over(desktop.open_path(path), "无法打开文件: ");
}

CommandResult open_external_url(fw::Desktop& desktop, const std::string& url) {
  if (has_nul(url)) return fw::fail("无法在浏览器中打开链接: 链接中含有空字符 (U+0000)");
  if (!is_web_or_mail_link(url)) return fw::fail("无法在浏览器中打开链接: 只能打开 http、https 或 mailto 链接");
  return handed_over(desktop.open_uri(url), "无法在浏览器中打开链接: ");
}

CommandResult open_folder(fw::Desktop& desktop, const std::string& path) {
  if (has_nul(path)) return fw::fail("无法打开目录: " + std::string(kPathHasNul));
  const sys::fs::path given = sys::path_from_utf8(path);
  // A bare file name's folder is the empty path, which does not exist, so such a name fails
  // with nothing after the text's colon.
  const sys::fs::path folder = is_file_like(given) ? given.parent_path() : given;
  const std::string folder_text = sys::path_to_utf8(folder);
  if (!sys::exists(folder)) return fw::fail("目录不存在: " + folder_text);
  // Relative folders go out as they are; the desktop resolves them against the same
  // working directory the existence check used. The file manager gets the platform's
  // separators (on Windows "/" becomes "\").
  return handed_over(desktop.show_folder(sys::with_native_separators(folder_text)), "无法打开目录: ");
}

CommandResult reveal_path(fw::Desktop& desktop, const std::string& path) {
  if (has_nul(path)) return fw::fail("无法在文件管理器中定位: " + std::string(kPathHasNul));
  const sys::fs::path given = sys::path_from_utf8(path);
  // The failure names the path as the page gave it, its separators unchanged.
  if (!sys::exists(given)) return fw::fail("路径不存在: " + path);
  const std::string native = sys::with_native_separators(path);
  if (is_file_like(given)) return handed_over(desktop.show_file(native), "无法在文件管理器中定位: ");
  return handed_over(desktop.show_folder(native), "无法打开目录: ");
}

CommandResult pick_folder(fw::Desktop& desktop) {
  auto chosen = desktop.pick_folder(kPickFolderTitle);
  if (!chosen) return nlohmann::ordered_json();
  return nlohmann::ordered_json(*chosen);
}

}  // namespace lumora::commands
