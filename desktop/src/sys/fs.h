#pragma once
// File-system queries the shell's logic needs: existence tests, the running executable,
// and finding a bare program name in a list of folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sys {

namespace fs = std::filesystem;

// A path from UTF-8 text, and a path's text as UTF-8 (on Windows a path's UTF-16 that is not
// valid Unicode turns into U+FFFD). On POSIX both keep the bytes as they are.
fs::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const fs::path& path);

// Whether anything (file, folder, device, ...) exists at the path, links followed. Any error
// (a dangling link, no permission to look) counts as "does not exist".
bool exists(const fs::path& path);
// Whether the path is a regular file, links followed; errors count as "no".
bool is_file(const fs::path& path);
// Whether the path is a folder, links followed; errors count as "no".
bool is_dir(const fs::path& path);
// Whether the path is a regular file this process may execute.
bool is_executable_file(const fs::path& path);

// The absolute path of the running executable, when the system tells it.
std::optional<fs::path> current_exe();

// The path's components (on Windows "\" and "/" both separate, and a root such as "C:\"
// is one component): separators collapsed, "." dropped except at the very start, a
// trailing separator ignored, a leading "/" kept as its own component. So "python3",
// "python3/" and "python3//" all give {"python3"}, while "./python3" gives {".", "python3"}.
std::vector<std::string> path_components(const fs::path& path);
// Whether two paths have equal components (see path_components).
bool same_components(const fs::path& a, const fs::path& b);

// The folders of a PATH-style list ("a:b:c"; on Windows "a;b;c", quotes around an entry
// dropped) in order, keeping only absolute entries: an
// empty entry, "." or any other relative entry would mean the working directory, which a
// program search must never look in.
std::vector<fs::path> split_search_path(std::string_view list);

// The first folder, in order, that holds an executable regular file called `name` (on
// Windows: `name` with ".exe" appended; links followed), joined with that file name.
std::optional<fs::path> search_program(std::string_view name, const std::vector<fs::path>& folders);

}  // namespace lumora::sys
