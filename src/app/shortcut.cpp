/*
 * Writes and removes a small text file that opens the program's address, turning exceptions into
 * quiet failures.
 */
#include "app/shortcut.h"

#include <cstdio>
#include <filesystem>

#include "app/gateway.h"
#include "core/paths.h"
#include "core/utf8_path.h"

namespace pellora {

bool write_shortcut() {
  try {
#ifdef _WIN32
    const char* eol = "\r\n";
#else
    const char* eol = "\n";
#endif
    std::string text = std::string("[InternetShortcut]") + eol + "URL=" + APP_URL() + eol;
    // Binary mode, or Windows would turn the "\r\n" into "\r\r\n".
    std::FILE* f = open_file_utf8(locations().SHORTCUT_PATH, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes the buffer, so a full disk may show only here. fclose stands first to run
    // even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
  } catch (...) {
    return false;
  }
}

void drop_shortcut() {
  try {
    std::error_code ec;
    std::filesystem::remove(path_from_utf8(locations().SHORTCUT_PATH), ec);
  } catch (...) {
  }
}

}  // namespace pellora
