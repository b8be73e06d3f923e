// How the interface window is opened and the console put away, written once against a small
// view of the operating system (DesktopSystem), so that every decision can be exercised without
// a real desktop. Each platform file supplies the real system; tests supply a fake one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

// Runs `f` (if any) and swallows what it throws: start-up work beside the window must not end
// the thread that opens it.
inline void run_quietly(const std::function<void()>& f) {
  try {
    if (f) f();
  } catch (...) {
  }
}

// A top-level window as the system names it; 0 is "no window".
using WindowId = std::uint64_t;

struct WorkArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

enum class ShowMode { kMaximize, kMinimize, kRestore };

// What the window layer needs from the operating system. Every call is best effort: a failure is
// an empty or false answer, never an exception the caller has to expect (one is still caught).
class DesktopSystem {
 public:
  virtual ~DesktopSystem() = default;

  // True where there are console and browser windows to manage; elsewhere only the default
  // browser is opened.
  virtual bool manages_windows() = 0;

  // The console of this process and its title.
  virtual WindowId console_handle() = 0;
  virtual std::string console_title() = 0;
  virtual void set_console_title(const std::string& title) = 0;
  virtual int process_id() = 0;

  // Top-level windows, in the system's order, and what can be asked of one.
  virtual std::vector<WindowId> top_level_windows() = 0;
  virtual std::string class_name(WindowId w) = 0;
  virtual std::string title(WindowId w) = 0;
  virtual bool is_visible(WindowId w) = 0;
  virtual bool exists(WindowId w) = 0;
  virtual bool is_minimized(WindowId w) = 0;
  virtual bool is_maximized(WindowId w) = 0;
  virtual void show(WindowId w, ShowMode mode) = 0;
  virtual void bring_to_front(WindowId w) = 0;

  // Sizes in real pixels from here on, then the primary display's work area.
  virtual void become_dpi_aware() = 0;
  virtual std::optional<WorkArea> primary_work_area() = 0;

  // A detached process with an argument list (no shell), and an address in the default browser.
  virtual bool start_process(const std::string& exe, const std::vector<std::string>& args) = 0;
  virtual bool open_default_browser(const std::string& url) = 0;

  // Environment (nothing when unset), files and folders.
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual std::string home_dir() = 0;
  virtual bool file_exists(const std::string& path) = 0;
  virtual bool make_dirs(const std::string& path) = 0;

  // Waiting and a monotonic clock in seconds (the real ones unless a test replaces them).
  virtual void sleep(double seconds);
  virtual double now();

  // The disk log and the console (standard output).
  virtual void log(const std::string& line);
  virtual void say(const std::string& line);
};

// The console and application window handling of one process. The two handle caches are shared
// between the opener thread and the main thread (restore_console on errors); a handle, once
// cached, never changes.
class Desktop {
 public:
  explicit Desktop(DesktopSystem& sys) : sys_(sys) {}

  void open_app_window(const std::string& url);
  WindowId console_window();
  bool minimize_console();
  void restore_console();
  std::optional<std::string> find_browser_exe();
  std::optional<WorkArea> work_area();
  bool maximize_app_window();
  bool keep_maximized(double seconds = 8);

  // The browser candidates in the order they are tried.
  std::vector<std::string> browser_candidates();
  // The window's own browser profile folder.
  std::string profile_dir();
  // The browser's arguments for application mode on `url`.
  std::vector<std::string> browser_args(const std::string& url, const std::string& profile);

  WindowId app_window() const { return app_hwnd_.load(); }

 private:
  WindowId find_console_by_title();
  WindowId find_app_window(WindowId console);

  DesktopSystem& sys_;
  std::atomic<WindowId> console_hwnd_{0};
  std::atomic<WindowId> app_hwnd_{0};
};

// One Windows command line from an argument list, quoted so that the started program's C runtime
// splits it back into exactly these arguments (folders with spaces, trailing backslashes).
std::string windows_command_line(const std::vector<std::string>& args);

// The real system of this platform (window_posix.cpp, window_win32.cpp); lives as long as the
// process.
DesktopSystem& platform_desktop_system();

}  // namespace pellora
