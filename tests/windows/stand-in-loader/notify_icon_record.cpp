// Records what lumora.exe hands Shell_NotifyIconW, which Wine's tray does not show (it draws
// the tooltip whether or not NIF_SHOWTIP asks for it). When LUMORA_STANDIN_NOTIFY_RECORD names
// a file, the executable's import of Shell_NotifyIconW is pointed, as the loader is loaded,
// at a recorder that calls the real function and then appends one line per call to that
// file: the message, the flags (both hexadecimal) and whether the call succeeded (1 or 0).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace {

using NotifyIcon = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
NotifyIcon real_notify = nullptr;
wchar_t record_path[MAX_PATH];

// Runs on the thread of the shell's call; the shell makes them all on its UI thread.
BOOL WINAPI recording_notify(DWORD message, PNOTIFYICONDATAW data) {
  BOOL ok = real_notify(message, data);
  if (FILE* file = _wfopen(record_path, L"a")) {
    std::fprintf(file, "%lx %x %d\n", static_cast<unsigned long>(message), data ? data->uFlags : 0u, ok ? 1 : 0);
    std::fclose(file);
  }
  return ok;
}

void point_import_at_recorder() {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return;
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; ++dll) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + dll->Name), "shell32.dll") != 0 || !dll->OriginalFirstThunk)
      continue;
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    for (; slot->u1.Function; ++slot, ++name) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "Shell_NotifyIconW") != 0) continue;
      real_notify = reinterpret_cast<NotifyIcon>(slot->u1.Function);
      DWORD was = 0;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(&recording_notify);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
    }
  }
}

}  // namespace

// The executable's imports are bound before any DLL's entry point runs.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableW(L"LUMORA_STANDIN_NOTIFY_RECORD", record_path, MAX_PATH))
    point_import_at_recorder();
  return TRUE;
}
