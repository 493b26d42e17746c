/*
 * Supplies the Linux answers to platform questions: fixed names for the platform, the backend
 * executable and Python, the virtual-environment interpreter path, and the folder rules.
 * user_runtime_base picks a data folder from the environment in a fixed order of preference.
 * program_search_folders puts the executable's own folder ahead of the PATH entries.
 */
#include "sys/platform.h"

#include <cerrno>

#include "lumora/framework/os_error.h"
#include "sys/fs.h"
#include "sys/utf8.h"

namespace lumora::sys {

std::string_view platform_name() { return "linux"; }

std::string_view backend_exe_name() { return "lumora-server"; }

// The path is relative, so its meaning depends on the folder the caller joins it to.
std::filesystem::path venv_python() { return "../.venv/bin/python"; }

std::string_view python_name() { return "python3"; }

std::optional<std::filesystem::path> user_runtime_base(const EnvGetter& env) {
  // LOCALAPPDATA wins whenever it is non-empty and valid UTF-8. Otherwise XDG_DATA_HOME is used if
  // absolute, then HOME/.local/share if HOME is absolute.
  if (auto local = env("LOCALAPPDATA"); local && !local->empty() && is_valid_utf8(*local)) {
    return std::filesystem::path(*local);
  }
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> program_search_folders(const std::optional<std::filesystem::path>& exe_dir,
                                                          std::string_view path_var) {
  std::vector<std::filesystem::path> out;
  // The executable's folder comes first, so a program next to it wins over the same name on PATH.
  if (exe_dir) out.push_back(*exe_dir);
  for (auto& folder : split_search_path(path_var)) out.push_back(std::move(folder));
  return out;
}

bool has_folder_part(const std::filesystem::path& path) {
  // Any '/' means the name is a path rather than a bare program name.
  return path.native().find('/') != std::string::npos;
}

fw::Error program_not_found() { return fw::fail(fw::os_error_text(ENOENT)); }

// '/' is already the native separator, so the text is returned unchanged.
std::string with_native_separators(std::string_view path) { return std::string(path); }

}  // namespace lumora::sys
