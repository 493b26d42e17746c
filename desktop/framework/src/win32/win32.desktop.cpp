// The desktop's facilities through the shell: default handlers, Explorer and the folder dialog.
#include "win32/win32.desktop.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"
#include "win32/win32.com.h"

namespace lumora::fw::win32 {

namespace {

// Hands a path or an address to its registered handler and waits until the hand-over is
// done (SEE_MASK_NOASYNC), so a failure comes back as the system's own error.
Result<> shell_open(std::string_view target) {
  std::wstring wide = widen(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(os_error_text(static_cast<int>(GetLastError())));
  return success();
}

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<int>(hr)); }

}  // namespace

Result<> WinDesktop::open_path(std::string_view path) { return shell_open(path); }

Result<> WinDesktop::open_uri(std::string_view uri) { return shell_open(uri); }

Result<> WinDesktop::show_folder(std::string_view folder) { return shell_open(folder); }

Result<> WinDesktop::show_file(std::string_view file) {
  std::wstring wide = widen(file);
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT hr = SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr);
  if (FAILED(hr)) return fail(hresult_text(hr));
  hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (FAILED(hr)) return fail(hresult_text(hr));
  return success();
}

std::optional<std::string> WinDesktop::pick_folder(std::string_view title) {
  Com<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(widen(title).c_str());
  // No owner window: the dialog is modal to nothing, as the command asks.
  if (dialog->Show(nullptr) != S_OK) return std::nullopt;  // cancelled or failed
  Com<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string out = narrow(path);  // unpaired surrogates become U+FFFD
  CoTaskMemFree(path);
  return out;
}

}  // namespace lumora::fw::win32
