#include "sys/thread.h"

#include <windows.h>

#include <process.h>

#include <string>

#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"

namespace lumora::sys {

namespace {

unsigned __stdcall thread_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

// SetThreadDescription exists from Windows 10 1607 on; older systems keep threads unnamed.
void name_thread(HANDLE thread, const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDescription>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                    : nullptr;
  if (set) set(thread, fw::win32::widen(name).c_str());
}

}  // namespace

fw::Result<> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
  // Through the C runtime, which sets up its own per-thread state for the body.
  auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_body,
                               const_cast<std::function<void()>*>(&body), 0, nullptr);
  if (handle == 0) return fw::fail(fw::os_error_text(static_cast<int>(GetLastError())));
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  name_thread(thread, name);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return fw::success();
}

}  // namespace lumora::sys
