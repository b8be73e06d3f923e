// Where the program runs in a terminal, the terminal is the console: there is no window to
// restore, and an error "dialog" is the text printed on the error stream.
#include <cstdio>

#include "desktop/window.h"

namespace pellora {

void restore_console() {}

bool show_message_box(const std::string& title, const std::string& text) {
  int rc = std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return rc >= 0;
}

}  // namespace pellora
