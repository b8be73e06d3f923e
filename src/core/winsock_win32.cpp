// Compiled only in Windows builds.
#include "core/winsock_win32.h"

#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

int start_winsock() {
  // A local static is initialised once even when threads arrive together, so WSAStartup runs a
  // single time and a failure is remembered too.
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

std::string winsock_error_text(int code) {
  std::string text = "Windows socket error " + std::to_string(code);
  std::string said = system_message(static_cast<unsigned long>(code));
  if (!said.empty()) text += ": " + said;
  return text;
}

}  // namespace pellora
