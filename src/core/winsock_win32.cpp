// Compiled only in Windows builds.
#include "core/winsock_win32.h"

#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

int start_winsock() {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

std::string winsock_error_text(int code) {
  std::string text = "Windows socket error " + std::to_string(code);
  wchar_t* words = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (n > 0 && words) {
    std::string said = utf8_of(std::wstring_view(words, n));
    while (!said.empty() &&
           (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
      said.pop_back();
    if (!said.empty()) text += ": " + said;
  }
  if (words) LocalFree(words);
  return text;
}

}  // namespace pellora
