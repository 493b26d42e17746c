// The user's folders as GLib sees them (XDG base directories, else the home folder's defaults).
#include "core/user_folders.h"

#include <glib.h>

namespace lumora::fw {

namespace {

// GLib's strings, freed once copied.
std::string take(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

UserFolders user_folders() {
  return {g_get_home_dir(), g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir(), g_get_tmp_dir()};
}

std::string current_dir() { return take(g_get_current_dir()); }

bool path_is_absolute(std::string_view path) { return g_path_is_absolute(std::string(path).c_str()); }

std::string path_dirname(std::string_view path) { return take(g_path_get_dirname(std::string(path).c_str())); }

std::string path_basename(std::string_view path) { return take(g_path_get_basename(std::string(path).c_str())); }

char path_separator() { return '/'; }

}  // namespace lumora::fw
