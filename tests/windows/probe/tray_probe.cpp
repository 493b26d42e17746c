// tray_probe ACTION...: acts on the notification-area icon of the lumora.exe running in this
// Wine session, from outside it, as Explorer or another program could:
//   post EVENT     posts the icon's callback message with EVENT (hex: 400 NIN_SELECT,
//                  401 NIN_KEYSELECT, 7b WM_CONTEXTMENU) as a version-4 icon gets it
//   broadcast      broadcasts "TaskbarCreated" to every top-level window
//   delete         takes the icon off the notification area (what an Explorer restart does)
// Exits 0 when it could, 1 when the shell's tray window was not found.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace {
// The shell's own values: its tray window's class, the icon's id and its callback message.
constexpr wchar_t kTrayClass[] = L"lumora-tray";
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND tray = FindWindowW(kTrayClass, nullptr);
  if (!tray) return 1;
  if (!wcscmp(argv[1], L"post") && argc > 2) {
    UINT event = static_cast<UINT>(wcstoul(argv[2], nullptr, 16));
    // Version 4: the anchor point in wParam, the event and the icon's id in lParam.
    return PostMessageW(tray, kIconMessage, MAKEWPARAM(40, 40), MAKELPARAM(event, kIconId)) ? 0 : 3;
  }
  if (!wcscmp(argv[1], L"broadcast")) {
    // Sent, not posted: the probe returns once every window has handled it.
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG,
                               30000, &result)
               ? 0
               : 3;
  }
  if (!wcscmp(argv[1], L"delete")) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray;
    data.uID = kIconId;
    return Shell_NotifyIconW(NIM_DELETE, &data) ? 0 : 3;
  }
  return 2;
}
