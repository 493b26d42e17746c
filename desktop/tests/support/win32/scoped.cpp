/*
 * Win32 side of the scoped helpers. TempDir draws six random characters per try and lets
 * CreateDirectoryW refuse a name already taken. It gives up after 100 tries or when randomness
 * fails. ScopedEnv works through the wide-character Win32 environment, converting with widen and
 * narrow, and restores the saved value or absence.
 */
#include "support/scoped.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "lumora/framework/secure_random.h"
#include "lumora/framework/win32/utf16.h"

namespace lumora::test {

TempDir::TempDir(const std::string& prefix) {
  // prefix-XXXXXX with six random letters, made anew until the name is free.
  const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (!fw::secure_random(r, sizeof r)) break;
    std::string name = prefix + "-";
    // Each byte picks a character by b % 36; byte 200 gives index 20, 'u'.
    for (unsigned char b : r) name += letters[b % 36];
    fs::path candidate = fs::temp_directory_path() / name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// The process environment as Win32 keeps it (what sys::get_env and child processes see).
std::optional<std::string> read_env(const std::string& name) {
  const std::wstring w = fw::win32::widen(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  // A zero count with any error but not-found is kept as an empty value, so restoring sets it
  // empty instead of removing it.
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(n, L'\0');
  // n counted the terminator; the second call returns the length without it, so resize trims the
  // trailing null.
  value.resize(GetEnvironmentVariableW(w.c_str(), value.data(), n));
  return fw::win32::narrow(value);
}

void write_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring w = fw::win32::widen(name);
  // A null value pointer removes the variable.
  SetEnvironmentVariableW(w.c_str(), value ? fw::win32::widen(*value).c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  old_ = read_env(name_);
  write_env(name_, value);
}

ScopedEnv::~ScopedEnv() { write_env(name_, old_); }

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

}  // namespace lumora::test
