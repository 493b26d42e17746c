// The user's folders from the shell's known folders; paths take "\" and "/" as separators.
#include "core/user_folders.h"

#include <windows.h>
#include <shlobj.h>

#include "lumora/framework/win32/utf16.h"

namespace lumora::fw {

namespace {

// Answers an empty string when the shell lookup fails; the returned buffer is freed on every path.
std::string known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) out = win32::narrow(path);
  CoTaskMemFree(path);
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of the root: "C:\", "C:", "\\server\share\", "\" or nothing.
std::size_t root_length(std::string_view p) {
  // Drive forms: "C:\x" gives 3 and "C:x" gives 2.
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
  // UNC form: the root runs through the separator after the share name. "\\srv\share\a" gives 12,
  // while "\\srv" and "\\srv\share" give their whole length.
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t i = p.find_first_of("\\/", 2);
    if (i == std::string_view::npos) return p.size();
    i = p.find_first_of("\\/", i + 1);
    return i == std::string_view::npos ? p.size() : i + 1;
  }
  return !p.empty() && is_separator(p[0]) ? 1 : 0;
}

}  // namespace

UserFolders user_folders() {
  std::string temp;
  wchar_t buf[MAX_PATH + 1];
  // GetTempPathW answers the length without the NUL, or a larger needed size when the buffer is
  // too small; only a result that fit is used, otherwise temp stays empty.
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n > 0 && n <= MAX_PATH) temp = win32::narrow(std::wstring_view(buf, n));
  while (temp.size() > 3 && is_separator(temp.back())) temp.pop_back();
  return {known_folder(FOLDERID_Profile), known_folder(FOLDERID_RoamingAppData), known_folder(FOLDERID_LocalAppData),
          known_folder(FOLDERID_RoamingAppData), temp};
}

std::string current_dir() {
  // The first call answers the size including the NUL, the second the length without it. A result
  // below n is the whole path; anything else gives an empty string.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buf.data());
  buf.resize(got < n ? got : 0);
  return win32::narrow(buf);
}

// Only the drive-rooted "C:\" form and the double-separator form count; "C:x" and "\x" do not.
bool path_is_absolute(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// Strips trailing separators, then the last component, then the separators before it, never
// entering the root. "C:\a\b\" gives "C:\a", "C:\a" gives "C:\", and "b" gives ".".
std::string path_dirname(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  while (end > root && !is_separator(path[end - 1])) --end;
  while (end > root && is_separator(path[end - 1])) --end;
  if (end == 0) return ".";
  return std::string(path.substr(0, end));
}

std::string path_basename(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  // A path that is only a root answers the root itself, and an empty path answers "."; "C:\a\b\"
  // gives "b".
  if (end == root) return root > 0 ? std::string(path.substr(0, root)) : ".";
  std::size_t start = end;
  while (start > root && !is_separator(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

char path_separator() { return '\\'; }

}  // namespace lumora::fw
