// dialog_probe TITLE [SECONDS]: waits for a message box titled TITLE in this Wine session,
// prints its text (UTF-8) on standard output, then presses its OK button as a user would.
// Exits 0 when it found one, 1 when none came in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const wchar_t* title = argv[1];
  const int seconds = argc > 2 ? _wtoi(argv[2]) : 60;
  for (int waited = 0; waited < seconds * 10; ++waited) {
    HWND box = FindWindowW(L"#32770", title);  // the dialog class of message boxes
    if (box && IsWindowVisible(box)) {
      wchar_t text[4096] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 4096);  // a message box's text control
      int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(n > 0 ? n - 1 : 0, '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
      std::fwrite(utf8.data(), 1, utf8.size(), stdout);
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
