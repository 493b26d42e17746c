// folder_probe TITLE SECONDS cancel|choose [FOLDER]: waits for the item dialog titled TITLE
// in this Wine session, prints what a user could tell of it on standard output (UTF-8, one
// "name=value" a line: its owner window, whether it is visible), then closes it as a user
// would: Cancel, or FOLDER typed into its name box and OK pressed.
// Exits 0 when it found one and acted on it, 1 when none came in time, 3 when the dialog
// had no name box to type into.
#include <windows.h>
#include <dlgs.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void say(const char* name, const std::wstring& value) {
  int n = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  std::printf("%s=%s\n", name, utf8.c_str());
  std::fflush(stdout);
}

std::wstring hex(HWND h) {
  wchar_t buf[32];
  std::swprintf(buf, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  return buf;
}

// The dialog's file name box: the edit the dialog template names edt1, else the first
// visible edit among its descendants (a combo box's edit included).
HWND name_box(HWND dialog) {
  if (HWND edit = GetDlgItem(dialog, edt1)) return edit;
  struct Found { HWND edit = nullptr; } found;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM lp) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(child, cls, 32);
        if (_wcsicmp(cls, L"Edit") == 0 && IsWindowVisible(child)) {
          reinterpret_cast<Found*>(lp)->edit = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.edit;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const wchar_t* title = argv[1];
  const int seconds = _wtoi(argv[2]);
  const std::wstring action = argv[3];
  if (action == L"choose" && argc < 5) return 2;
  HWND dialog = nullptr;
  for (int waited = 0; waited < seconds * 10 && !dialog; ++waited) {
    HWND found = FindWindowW(L"#32770", title);  // the dialog class
    if (found && IsWindowVisible(found)) dialog = found;
    else Sleep(100);
  }
  if (!dialog) return 1;
  HWND owner = GetWindow(dialog, GW_OWNER);
  say("owner", owner ? hex(owner) : L"none");
  say("visible", IsWindowVisible(dialog) ? L"yes" : L"no");
  if (action == L"choose") {
    HWND edit = name_box(dialog);
    if (!edit) return 3;
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
    wchar_t typed[1024] = {};
    SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(typed));
    say("typed", typed);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  } else {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
  }
  // Gone once the dialog has acted on the press. One that stays is cancelled, so that the
  // call waiting on it comes back and the test can tell what went wrong.
  for (int waited = 0; waited < seconds * 10 && IsWindow(dialog); ++waited) Sleep(100);
  say("closed", IsWindow(dialog) ? L"no" : L"yes");
  if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return 0;
}
