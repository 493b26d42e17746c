#include "sys/fs.h"

#include <windows.h>

#include "lumora/framework/win32/utf16.h"

namespace lumora::sys {

namespace {

using fw::win32::narrow;

// The attributes of what the path names, links followed: a link's own attributes only say
// that it is a link, so a reparse point is opened to reach its target.
std::optional<DWORD> attributes(const fs::path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attrs;
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return info.dwFileAttributes;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

fs::path path_from_utf8(std::string_view utf8) { return fs::path(fw::win32::widen(utf8)); }

std::string path_to_utf8(const fs::path& path) { return narrow(path.native()); }

bool exists(const fs::path& path) { return attributes(path).has_value(); }

bool is_file(const fs::path& path) {
  auto attrs = attributes(path);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_dir(const fs::path& path) {
  auto attrs = attributes(path);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no execute bit: any file can be asked to start, and CreateProcessW decides.
bool is_executable_file(const fs::path& path) { return is_file(path); }

std::optional<fs::path> current_exe() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> path_components(const fs::path& path) {
  const std::wstring& text = path.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  // The root: a drive ("C:", "C:\"), a UNC share ("\\server\share\") or a lone separator.
  if (text.size() >= 2 && text[1] == L':') {
    i = 2;
    while (i < text.size() && is_separator(text[i])) ++i;
    out.push_back(narrow(text.substr(0, 2)) + (i > 2 ? "\\" : ""));
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    std::size_t end = 2;
    for (int parts = 0; parts < 2 && end < text.size(); ++parts) {
      while (end < text.size() && !is_separator(text[end])) ++end;
      if (parts == 0 && end < text.size()) ++end;
    }
    out.push_back(narrow(text.substr(0, end)));
    i = end;
    while (i < text.size() && is_separator(text[i])) ++i;
  } else if (!text.empty() && is_separator(text[0])) {
    out.emplace_back("\\");
    while (i < text.size() && is_separator(text[i])) ++i;
  }
  bool first = out.empty();
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string part = narrow(text.substr(i, end - i));
    if (!part.empty() && !(part == "." && !first)) out.push_back(std::move(part));
    first = false;
    i = end;
    while (i < text.size() && is_separator(text[i])) ++i;
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

std::vector<fs::path> split_search_path(std::string_view list) {
  std::vector<fs::path> out;
  std::size_t i = 0;
  while (i <= list.size()) {
    std::size_t end = list.find(';', i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(i, end - i);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    fs::path folder = path_from_utf8(entry);
    // Only a full path ("C:\...", "\\server\share"): a relative entry, "\x" (the working
    // directory's drive) and "C:x" (that drive's working directory) all lean on the cwd.
    if (!entry.empty() && folder.is_absolute()) out.push_back(std::move(folder));
    i = end + 1;
  }
  return out;
}

std::optional<fs::path> search_program(std::string_view name, const std::vector<fs::path>& folders) {
  const fs::path file = path_from_utf8(std::string(name) + ".exe");
  for (const auto& folder : folders) {
    fs::path candidate = folder / file;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace lumora::sys
