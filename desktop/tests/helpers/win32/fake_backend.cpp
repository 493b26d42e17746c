// fake_backend.exe: stands in for "lumora-server.exe" or "python.exe" in the supervisor's
// tests on Windows. Same record and modes as the POSIX fake (helpers/posix/fake_backend.cpp),
// with Windows' own views of two of them:
//   fd=<handle>            for the handle named by FAKE_BACKEND_PROBE ("<handle>:<file name>")
//                          when this process holds it, open on that file: an inherited handle
//   console-window=yes|no  whether the process has a console window
// In the mode "serve" it can also hold an answer (see answer_one).
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "lumora/framework/win32/utf16.h"

namespace {

using lumora::fw::win32::narrow;
using lumora::fw::win32::widen;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::wstring env(const wchar_t* name, bool* set = nullptr) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (set) *set = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (n == 0) return L"";
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// The probe handle, when this process holds it open on the named file.
std::string inherited_probe() {
  const std::wstring probe = env(L"FAKE_BACKEND_PROBE");
  const auto colon = probe.find(L':');
  if (colon == std::wstring::npos) return "";
  const unsigned long long value = std::wcstoull(probe.c_str(), nullptr, 10);
  const std::wstring file = probe.substr(colon + 1);
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return "";
  wchar_t path[1024];
  const DWORD n = GetFinalPathNameByHandleW(h, path, 1024, 0);
  if (n == 0 || n >= 1024) return "";
  const std::wstring got(path, n);
  if (got.size() < file.size() || got.compare(got.size() - file.size(), file.size(), file) != 0) return "";
  return "fd=" + std::to_string(value) + "\n";
}

void write_record(const std::wstring& file) {
  std::string rec = "run pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; i < argc; ++i) rec += "argv=" + escape(narrow(argv[i])) + "\n";
  LocalFree(argv);
  bool set = false;
  std::wstring token = env(L"LUMORA_UI_TOKEN", &set);
  rec += set ? "token=" + escape(narrow(token)) + "\n" : std::string("token-unset\n");
  std::wstring mark = env(L"FAKE_BACKEND_MARK", &set);
  rec += set ? "mark=" + escape(narrow(mark)) + "\n" : std::string("mark-unset\n");
  wchar_t cwd[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  rec += "cwd=" + escape(n > 0 && n <= MAX_PATH ? narrow(std::wstring_view(cwd, n)) : "?") + "\n";
  rec += inherited_probe();
  rec += std::string("console-window=") + (GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
  rec += "end\n";
  HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, rec.data(), static_cast<DWORD>(rec.size()), &written, nullptr);
  CloseHandle(out);
}

int port_argument() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int port = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wcscmp(argv[i], L"--port") == 0) port = _wtoi(argv[i + 1]);
  LocalFree(argv);
  return port;
}

// Answers one request with 200 and {"ok":true}; a request for "/api/hold/<ms>" only after
// that many milliseconds, one for "/api/hang" never (the connection stays open).
void answer_one(SOCKET c) {
  std::string request;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  if (line.find(" /api/hang ") != std::string::npos) Sleep(INFINITE);
  if (auto at = line.find(" /api/hold/"); at != std::string::npos) Sleep(std::strtoul(line.c_str() + at + 11, nullptr, 10));
  const std::string body = "{\"ok\":true}";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send(c, answer.data(), static_cast<int>(answer.size()), 0);
  closesocket(c);
}

[[noreturn]] void serve(int port) {
  WSADATA data{};
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port <= 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    std::fputs("fake_backend: cannot listen\n", stderr);
    std::_Exit(3);
  }
  for (;;) {
    SOCKET c = accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    // Each request on its own thread, so one held answer holds up no other request.
    std::thread(answer_one, c).detach();
  }
}

}  // namespace

int main() {
  bool set = false;
  const std::wstring record = env(L"FAKE_BACKEND_RECORD", &set);
  if (set && !record.empty()) write_record(record);
  const std::wstring mode = env(L"FAKE_BACKEND_MODE");
  if (mode == L"exit") return 0;
  if (mode == L"serve") serve(port_argument());
  for (;;) Sleep(INFINITE);
}
