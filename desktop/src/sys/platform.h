#pragma once
// The platform's own rules the shell's logic follows: where the backend may be, how a bare
// program name is found, how a path is written for the file manager, and the platform's name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/result.h"
#include "sys/env.h"

namespace lumora::sys {

// "linux" or "windows".
std::string_view platform_name();

// The backend's own executable file name ("lumora-server", "lumora-server.exe").
std::string_view backend_exe_name();
// The virtual environment's interpreter, relative to the working directory
// ("../.venv/bin/python", "..\.venv\Scripts\python.exe").
std::filesystem::path venv_python();
// The interpreter's bare name ("python3", "python").
std::string_view python_name();

// The per-user folder that holds "lumora/runtime/<backend>", or nothing. On Windows only a
// set, non-empty, valid-Unicode LOCALAPPDATA; on Linux that, else the XDG data folder.
std::optional<std::filesystem::path> user_runtime_base(const EnvGetter& env);

// The folders a bare program name is looked for in, in order: the shell's own folder (when
// known), the system's folders (Windows: the system folder, then the Windows folder), then
// each absolute folder of PATH. Never the working directory.
std::vector<std::filesystem::path> program_search_folders(const std::optional<std::filesystem::path>& exe_dir,
                                                          std::string_view path_var);

// Whether the path names a program directly (it has a folder part or a root) rather than a
// bare name for the program search.
bool has_folder_part(const std::filesystem::path& path);

// The failure of a bare name found in no folder (the system's "file not found").
fw::Error program_not_found();

// The path as the file manager takes it: on Windows every "/" becomes "\"; elsewhere unchanged.
std::string with_native_separators(std::string_view path);

}  // namespace lumora::sys
