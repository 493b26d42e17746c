/*
 * Windows answers to the shell's platform questions: fixed names and the relative
 * virtual-environment interpreter path, the per-user runtime base taken from LOCALAPPDATA, the
 * ordered folders searched for a program, and path tests and rewriting by Windows separator rules.
 */
#include "sys/platform.h"

#include <windows.h>

#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"
#include "sys/fs.h"
#include "sys/utf8.h"

namespace lumora::sys {

namespace fs = std::filesystem;

namespace {

// GetSystemDirectoryW / GetWindowsDirectoryW: the length without the terminator, or 0.
template <typename Query>
std::optional<fs::path> system_folder(Query query) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = query(buf, MAX_PATH + 1);
  // When the buffer is too small the query returns the size it needs, terminator included, so any
  // n above MAX_PATH means the path did not fit and is dropped.
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(buf, n));
}

}  // namespace

std::string_view platform_name() { return "windows"; }

std::string_view backend_exe_name() { return "lumora-server.exe"; }

fs::path venv_python() { return fs::path("..") / ".venv" / "Scripts" / "python.exe"; }

std::string_view python_name() { return "python"; }

std::optional<fs::path> user_runtime_base(const EnvGetter& env) {
  // get_env hands an ill-formed UTF-16 value over as ill-formed UTF-8, so this one test
  // rules out both.
  if (auto local = env("LOCALAPPDATA"); local && !local->empty() && is_valid_utf8(*local)) {
    return path_from_utf8(*local);
  }
  return std::nullopt;
}

// Order: the executable's folder, then the system and Windows folders (each skipped if its query
// fails), then the entries of path_var in their own order.
std::vector<fs::path> program_search_folders(const std::optional<fs::path>& exe_dir, std::string_view path_var) {
  std::vector<fs::path> out;
  if (exe_dir) out.push_back(*exe_dir);
  if (auto dir = system_folder(&GetSystemDirectoryW)) out.push_back(std::move(*dir));
  if (auto dir = system_folder(&GetWindowsDirectoryW)) out.push_back(std::move(*dir));
  for (auto& folder : split_search_path(path_var)) out.push_back(std::move(folder));
  return out;
}

bool has_folder_part(const fs::path& path) {
  // A drive colon counts too: "C:tool.exe" has a folder part, "tool.exe" has none.
  return path.native().find_first_of(L"\\/:") != std::wstring::npos;
}

fw::Error program_not_found() { return fw::fail(fw::os_error_text(ERROR_FILE_NOT_FOUND)); }

std::string with_native_separators(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace lumora::sys
