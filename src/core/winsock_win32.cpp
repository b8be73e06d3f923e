// Compiled only in Windows builds.
#include "core/winsock_win32.h"

#include "core/windows_headers.h"

namespace pellora {

int start_winsock() {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

}  // namespace pellora
