/*
 * Answers the "path" page commands and gives the app's data and cache folders. resolve_directory
 * maps a directory name to one of the user's folders, or to that folder with the identifier
 * appended. resolve and join combine a list of paths and then normalize the result. Every other
 * command reads a single "path" text argument and hands it to the platform helpers or works on its
 * basename. normalize_path works on the text alone, with '/' as the separator. Failures come back
 * as Result errors whose text leaves out the command.
 */
#include "core/path_builtins.h"

#include <vector>

#include <fmt/format.h>

#include "core/args.h"
#include "core/user_folders.h"

namespace lumora::fw {

namespace {

// One of the user's folders with the application's identifier appended.
std::string app_folder(const std::string& user_folder, std::string_view identifier) {
  // The platform's separator joins the two parts: with a data folder D, the identifier "x" gives
  // D, then the separator, then "x".
  return user_folder + path_separator() + std::string(identifier);
}

// One element that is not text rejects the whole list. Elements keep their order, and empty
// strings are kept here for join_paths to skip.
Result<std::vector<std::string>> paths_argument(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
    return fail("missing list argument `paths`");
  std::vector<std::string> out;
  for (const auto& p : args["paths"]) {
    if (!p.is_string()) return fail("`paths` holds something that is not text");
    out.push_back(p.get<std::string>());
  }
  return out;
}

// Only these eight names are known. The user's folders are queried once per call, and any other
// name fails with the name quoted.
Result<nlohmann::json> resolve_directory(const nlohmann::json& args, std::string_view identifier) {
  auto dir = required_text(args, "directory");
  if (!dir) return dir.error();
  const std::string& d = dir.value();
  const UserFolders folders = user_folders();
  if (d == "home") return nlohmann::json(folders.home);
  if (d == "data") return nlohmann::json(folders.data);
  if (d == "cache") return nlohmann::json(folders.cache);
  if (d == "config") return nlohmann::json(folders.config);
  if (d == "temp") return nlohmann::json(folders.temp);
  if (d == "app_data") return nlohmann::json(app_folder(folders.data, identifier));
  if (d == "app_cache") return nlohmann::json(app_folder(folders.cache, identifier));
  if (d == "app_config") return nlohmann::json(app_folder(folders.config, identifier));
  return fail(fmt::format("unknown directory \"{}\"", d));
}

// `resolve` starts from the working directory and restarts at every absolute part; `join`
// only strings the parts together.
Result<nlohmann::json> join_paths(const nlohmann::json& args, bool resolve) {
  auto paths = paths_argument(args);
  if (!paths) return paths.error();
  // resolve starts from current_dir(), so a list of only empty strings still resolves to the
  // working directory.
  std::string joined = resolve ? current_dir() : "";
  for (const auto& p : paths.value()) {
    // Empty parts are skipped, so ["", "a"] joins to "a".
    if (p.empty()) continue;
    // Only a leading '/' counts as absolute here. For ["a", "/b", "c"] with working directory
    // "/w", resolve goes "/w/a", then "/b", then "/b/c". join gives "a//b/c", which normalizes to
    // "a/b/c".
    if (p[0] == '/' && resolve) joined = p;
    else joined = joined.empty() ? p : joined + "/" + p;
  }
  // An empty join normalizes to ".".
  return nlohmann::json(normalize_path(joined));
}

}  // namespace

std::string app_data_dir(std::string_view identifier) { return app_folder(user_folders().data, identifier); }

std::string app_cache_dir(std::string_view identifier) { return app_folder(user_folders().cache, identifier); }

// Splits on '/' and rebuilds from the kept parts. A leading '/' is kept as the root, and a result
// with no parts becomes ".". For example, "/x/./y//../z/" gives "/x/z".
std::string normalize_path(std::string_view path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The `<=` makes the text after the last '/' one more part. A trailing '/' or an empty path
  // yields an empty part, which is dropped.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string part(path.substr(i, j - i));
    if (part == "..") {
      // ".." cancels the previous real part. At the root of an absolute path it is dropped, so
      // "/../x" gives "/x". In a relative path with nothing to cancel it is kept, so "a/../../b"
      // gives "../b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // When the last part ends at the text's end, i becomes size + 1 and the loop stops.
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

Result<nlohmann::json> answer_path_builtin(std::string_view command, const nlohmann::json& args,
                                           std::string_view identifier) {
  // resolve_directory, resolve and join read their own arguments. Every other command, an unknown
  // one included, first needs a "path" text.
  if (command == "resolve_directory") return resolve_directory(args, identifier);
  if (command == "resolve" || command == "join") return join_paths(args, command == "resolve");
  auto path = required_text(args, "path");
  if (!path) return path.error();
  const std::string& p = path.value();
  if (command == "normalize") return nlohmann::json(normalize_path(p));
  if (command == "is_absolute") return nlohmann::json(path_is_absolute(p));
  if (command == "dirname") return nlohmann::json(path_dirname(p));
  std::string base = path_basename(p);
  if (command == "basename") {
    std::string ext = string_field(args, "ext").value_or("");
    // The suffix is cut only when the basename is longer than it. Basename "a.tar.gz" with ext
    // ".gz" gives "a.tar", but basename ".gz" with the same ext stays whole.
    if (!ext.empty() && base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
      base.resize(base.size() - ext.size());
    return nlohmann::json(base);
  }
  if (command == "extname") {
    auto dot = base.rfind('.');
    // A dot at the front, as in ".profile", means no extension. The answer leaves out the dot:
    // "a.tar.gz" gives "gz", and "a." gives an empty text.
    if (dot == std::string::npos || dot == 0) return fail("the path has no extension");
    return nlohmann::json(base.substr(dot + 1));
  }
  return fail("not implemented by this shell");
}

}  // namespace lumora::fw
