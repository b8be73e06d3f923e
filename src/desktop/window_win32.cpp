// The Windows console and message box: the starter console is restored and brought to the
// front; errors are shown in a native message box. Compiled only in Windows builds.
#include <windows.h>

#include <string>

#include "core/utf16_win32.h"
#include "desktop/window.h"

namespace pellora {

void restore_console() {
  HWND hwnd = GetConsoleWindow();
  if (!hwnd) return;
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

bool show_message_box(const std::string& title, const std::string& text) {
  int rc = MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return rc != 0;
}

}  // namespace pellora
