#pragma once
// The "path" module of the built-in page commands and the application's own folders, as
// the system reports the user's folders (src/posix, src/win32: user_folders).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumora/framework/result.h"

namespace lumora::fw {

// The user's data (cache) folder with the application's identifier appended.
std::string app_data_dir(std::string_view identifier);
std::string app_cache_dir(std::string_view identifier);

// Collapses ".", ".." and repeated separators without touching the file system.
std::string normalize_path(std::string_view path);

// Answers `path|COMMAND` for the application with this identifier. The error text does not
// name the command; the caller puts it in front.
Result<nlohmann::json> answer_path_builtin(std::string_view command, const nlohmann::json& args,
                                           std::string_view identifier);

}  // namespace lumora::fw
