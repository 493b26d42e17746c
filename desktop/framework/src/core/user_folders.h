#pragma once
// What the path built-ins ask of the system: the user's folders and the platform's reading of
// a path's parts (separators, roots). Each platform has its own file (src/posix, src/win32).
#include <string>
#include <string_view>

namespace lumora::fw {

struct UserFolders {
  std::string home;
  std::string data;
  std::string cache;
  std::string config;
  std::string temp;
};

UserFolders user_folders();
std::string current_dir();

bool path_is_absolute(std::string_view path);
// The path without its last component ("." when there is none).
std::string path_dirname(std::string_view path);
// The last component, trailing separators ignored.
std::string path_basename(std::string_view path);
// The separator the platform writes between components.
char path_separator();

}  // namespace lumora::fw
