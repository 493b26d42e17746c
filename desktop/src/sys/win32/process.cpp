#include "sys/process.h"

#include <windows.h>

#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"

namespace lumora::sys {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

fw::Error last_error() { return fw::fail(fw::os_error_text(static_cast<int>(GetLastError()))); }

// One argument by the rules CommandLineToArgvW and the C runtime read back: quoted when it
// is empty or holds a blank, a tab or a quote; backslashes doubled only before a quote.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The environment block: "NAME=value" entries, each ended by NUL, then one more NUL.
std::wstring environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  for (const auto& entry : env) {
    block += fw::win32::widen(entry);
    block += L'\0';
  }
  if (env.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The child's standard handles: inheritable copies of ours, closed again once it runs. The
// shell's own handles keep their flags, so no other child of the shell inherits them.
struct StdHandles {
  HANDLE h[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> distinct;  // what goes into the inherit list (each handle once)

  StdHandles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE self = GetCurrentProcess();
    for (int k = 0; k < 3; ++k) {
      HANDLE ours = GetStdHandle(which[k]);
      if (ours == nullptr || ours == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (DuplicateHandle(self, ours, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        h[k] = copy;
        distinct.push_back(copy);
      }
    }
  }
  ~StdHandles() {
    for (HANDLE copy : distinct) CloseHandle(copy);
  }
  StdHandles(const StdHandles&) = delete;
  StdHandles& operator=(const StdHandles&) = delete;
};

// The attribute list that limits inheritance to the standard handles.
struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

  ~AttributeList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
  bool init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return false;
    list = candidate;
    return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
};

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (handle_ != 0) CloseHandle(handle_of(handle_));
    pid_ = other.pid_;
    handle_ = other.handle_;
    reaped_ = other.reaped_;
    other.pid_ = -1;
    other.handle_ = 0;
  }
  return *this;
}

Child::~Child() {
  if (handle_ != 0) CloseHandle(handle_of(handle_));
}

fw::Result<> Child::kill() {
  if (pid_ <= 0 || handle_ == 0) return fw::fail("no process");
  if (TerminateProcess(handle_of(handle_), 1)) return fw::success();
  const DWORD err = GetLastError();
  // Terminating a process that has already ended is refused (access denied); that is no failure.
  DWORD code = 0;
  if (GetExitCodeProcess(handle_of(handle_), &code) && code != STILL_ACTIVE) return fw::success();
  return fw::fail(fw::os_error_text(static_cast<int>(err)));
}

std::optional<int> Child::try_wait() {
  if (pid_ <= 0 || handle_ == 0 || reaped_) return std::nullopt;
  if (WaitForSingleObject(handle_of(handle_), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_of(handle_), &code)) return std::nullopt;
  reaped_ = true;
  return static_cast<int>(code);
}

fw::Result<Child> spawn(const SpawnRequest& request) {
  const std::wstring application = request.program.native();
  std::wstring command_line;
  append_quoted(command_line, fw::win32::widen(request.arg0));
  for (const auto& a : request.args) append_quoted(command_line, fw::win32::widen(a));
  std::wstring env = environment_block(request.env);

  StdHandles std_handles;
  AttributeList attributes;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_handles.h[0];
  si.StartupInfo.hStdOutput = std_handles.h[1];
  si.StartupInfo.hStdError = std_handles.h[2];
  DWORD flags = static_cast<DWORD>(request.creation_flags) | CREATE_UNICODE_ENVIRONMENT;
  // Inheritance is on only for the standard handles, listed one by one; with none to pass
  // it stays off altogether.
  const bool inherit = !std_handles.distinct.empty();
  if (inherit) {
    if (!attributes.init(std_handles.distinct)) return last_error();
    si.lpAttributeList = attributes.list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  // The application name is the file itself: CreateProcessW searches no folder for it.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                      env.data(), nullptr, &si.StartupInfo, &pi)) {
    return last_error();
  }
  CloseHandle(pi.hThread);  // the main thread's handle is never needed
  return Child(static_cast<int>(pi.dwProcessId), reinterpret_cast<std::intptr_t>(pi.hProcess));
}

}  // namespace lumora::sys
