/*
 * Answers file-system questions on POSIX: what a path names, where the running executable is, how
 * to split and compare paths, and where a program is found. Type checks go through stat, which
 * follows symbolic links. split_search_path and search_program work as a pair: the first turns a
 * PATH-style list into absolute folders, and the second takes the first executable file among
 * them.
 */
#include "sys/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace lumora::sys {

namespace {

// stat follows links, so a dangling link counts as absent and a link to a file counts as a file.
bool stat_of(const fs::path& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

}  // namespace

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

// On POSIX the native form is the raw bytes, returned as they are without a UTF-8 check.
std::string path_to_utf8(const fs::path& path) { return path.native(); }

bool exists(const fs::path& path) {
  struct stat st {};
  return stat_of(path, &st);
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return stat_of(path, &st) && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return stat_of(path, &st) && S_ISDIR(st.st_mode);
}

bool is_executable_file(const fs::path& path) {
  return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  // This is Linux procfs; any failure, or an empty result, reports no executable.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Splits a path lexically, without touching the file system. "/a//./b/" gives "/", "a", "b". "./x"
// keeps its leading "." and gives ".", "x". ".." is always kept.
std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    // A "." survives only as the first part of a relative path. Empty parts come from repeated
    // separators and are skipped.
    if (!part.empty() && !(part == "." && !first)) out.push_back(std::move(part));
    first = false;
    i = end;
    while (i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

// The comparison is purely textual, so "a/../b" and "b" differ.
bool same_components(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

std::vector<fs::path> split_search_path(std::string_view list) {
  std::vector<fs::path> out;
  std::size_t i = 0;
  // The `<=` lets a trailing empty entry be visited. i becomes size+1 after the last one, which
  // ends the loop. "/bin::rel:/usr/bin:" gives "/bin" and "/usr/bin".
  while (i <= list.size()) {
    std::size_t end = list.find(':', i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(i, end - i);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(std::string(entry));
    i = end + 1;
  }
  return out;
}

// Folders are tried in order, and the first executable regular file wins.
std::optional<fs::path> search_program(std::string_view name, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    fs::path candidate = folder / fs::path(std::string(name));
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace lumora::sys
