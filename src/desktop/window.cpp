// The one window handler of the process, over the platform's system.
#include "desktop/window.h"

#include "desktop/app_window.h"

namespace pellora {

namespace {

Desktop& process_desktop() {
  static Desktop desktop(platform_desktop_system());
  return desktop;
}

}  // namespace

void open_app_window(const std::string& url) { process_desktop().open_app_window(url); }

void restore_console() { process_desktop().restore_console(); }

}  // namespace pellora
