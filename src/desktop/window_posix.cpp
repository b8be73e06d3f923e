// Linux and other POSIX systems: the console is the terminal the user started the program in,
// so there is no console window to hide or restore, and an error "dialog" is the text printed on
// the error stream. The interface opens in the default browser through xdg-open, and only where
// there is a desktop: on a server nobody could see the window.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/disk_log.h"
#include "core/paths.h"
#include "desktop/app_window.h"
#include "desktop/window.h"

extern char** environ;

namespace pellora {

namespace {

bool has_desktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    std::optional<std::string> v = process_env()(name);
    if (v && !v->empty()) return true;
  }
  return false;
}

// The first executable regular file called `name` in a folder of PATH.
std::optional<std::string> find_on_path(const std::string& name) {
  std::optional<std::string> path = process_env()("PATH");
  if (!path) return std::nullopt;
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // the current folder is never searched
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Starts `exe` with `args` and no shell; the child gets the default signal handling back (the
// program blocks its stop signals in every thread and ignores SIGPIPE). A thread of its own
// collects the child's exit so that it leaves no zombie.
bool spawn_detached(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

class PosixDesktopSystem final : public DesktopSystem {
 public:
  bool manages_windows() override { return false; }

  WindowId console_handle() override { return 0; }
  std::string console_title() override { return {}; }
  void set_console_title(const std::string&) override {}
  int process_id() override { return static_cast<int>(::getpid()); }

  std::vector<WindowId> top_level_windows() override { return {}; }
  std::string class_name(WindowId) override { return {}; }
  std::string title(WindowId) override { return {}; }
  bool is_visible(WindowId) override { return false; }
  bool exists(WindowId) override { return false; }
  bool is_minimized(WindowId) override { return false; }
  bool is_maximized(WindowId) override { return false; }
  void show(WindowId, ShowMode) override {}
  void bring_to_front(WindowId) override {}

  void become_dpi_aware() override {}
  std::optional<WorkArea> primary_work_area() override { return std::nullopt; }

  bool start_process(const std::string& exe, const std::vector<std::string>& args) override {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_detached(exe, argv);
  }

  bool open_default_browser(const std::string& url) override {
    if (!has_desktop()) return false;
    std::optional<std::string> opener = find_on_path("xdg-open");
    if (!opener) return false;
    return spawn_detached(*opener, {"xdg-open", url});
  }

  std::optional<std::string> env(const std::string& name) override { return process_env()(name); }
  std::string home_dir() override { return env("HOME").value_or(""); }
  bool file_exists(const std::string& path) override { return pellora::file_exists(path); }
  bool make_dirs(const std::string& path) override { return make_folders(path); }
};

}  // namespace

DesktopSystem& platform_desktop_system() {
  static PosixDesktopSystem system;
  return system;
}

void start_app_window(const std::string& url, const std::function<void()>& first) {
  if (first) {
    try {
      std::thread([first] { run_quietly(first); }).detach();
    } catch (...) {
      run_quietly(first);
    }
  }
  try {
    std::thread opener([url] { open_app_window(url); });
    // Named from here rather than from inside, so that the name is in place before the caller
    // goes on: whoever watches the process can tell the opener is still at work.
    pthread_setname_np(opener.native_handle(), "window-opener");
    opener.detach();
  } catch (...) {
  }
}

bool show_message_box(const std::string& title, const std::string& text) {
  int rc = std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return rc >= 0;
}

}  // namespace pellora
