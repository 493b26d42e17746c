#include "sys/env.h"

#include <windows.h>

#include "lumora/framework/win32/utf16.h"
#include "sys/utf8.h"

namespace lumora::sys {

namespace {

// UTF-16 to UTF-8 that keeps an unpaired surrogate as its own three bytes (ED A0..BF xx), so
// a value that is not valid Unicode stays recognisable as such (is_valid_utf8 refuses it)
// instead of turning into an innocent U+FFFD.
std::string to_utf8_keeping_surrogates(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Names are compared as Windows does: without regard to case.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = fw::win32::widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return to_utf8_keeping_surrogates(value);
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  const std::wstring wname = fw::win32::widen(name);
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring_view entry(e);
    // "=C:=C:\dir" entries (the per-drive working folders) start with "=": the name is
    // what comes before the next one.
    const auto eq = entry.find(L'=', 1);
    const std::wstring_view key = eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
    if (same_name(key, wname)) continue;
    out.push_back(fw::win32::narrow(entry));
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  std::string added(name);
  added += '=';
  added += value;
  out.push_back(std::move(added));
  return out;
}

}  // namespace lumora::sys
