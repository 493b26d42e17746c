#include "lumora/framework/os_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "lumora/framework/win32/utf16.h"

namespace lumora::fw {

// `err` is a Win32 or Winsock error code; the text is the system's own message for it.
std::string os_error_text(int err) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring msg(buf != nullptr ? buf : L"", n);
  if (buf != nullptr) LocalFree(buf);
  // The system's messages end with a line break (and sometimes a blank).
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
  if (msg.empty()) return fmt::format("Unknown error (os error {})", err);
  return fmt::format("{} (os error {})", win32::narrow(msg), err);
}

}  // namespace lumora::fw
