#pragma once
// Changes a test makes for its own scope only: a temporary folder, an environment variable,
// the working directory. Each is undone when the object goes, also when the test fails.
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::test {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder (named prefix-XXXXXX), removed with everything
// in it at the end of the scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "lumora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

}  // namespace lumora::test
