// Windows: the console and browser windows through user32 and kernel32, the browser started
// as a process of its own, the default browser through the shell, and errors in a native message
// box. Text is UTF-8 inside the program and UTF-16 at every call. Compiled only in Windows builds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/disk_log.h"
#include "core/paths.h"
#include "core/utf16_win32.h"
#include "core/windows_headers.h"
#include "desktop/app_window.h"
#include "desktop/window.h"

namespace pellora {

namespace {

// The cast goes through uintptr_t so that the integer has pointer width first. Together with to_id
// it is a lossless round trip, and 0 becomes the null handle, which keeps "no window" the same on
// both sides.
HWND to_hwnd(WindowId w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }
WindowId to_id(HWND h) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(h)); }

// EnumWindows hands its LPARAM back on each call, here the address of the vector to fill.
// Returning TRUE continues the enumeration; FALSE would end it at this window.
BOOL CALLBACK collect_window(HWND h, LPARAM param) {
  reinterpret_cast<std::vector<WindowId>*>(param)->push_back(to_id(h));
  return TRUE;
}

class WinDesktopSystem final : public DesktopSystem {
 public:
  bool manages_windows() override { return true; }

  WindowId console_handle() override { return to_id(GetConsoleWindow()); }

  std::string console_title() override {
    wchar_t buf[1024];
    // A failed call returns 0, which gives an empty view, so the uninitialised buffer is not read.
    DWORD n = GetConsoleTitleW(buf, 1024);
    return utf8_of(std::wstring_view(buf, n));
  }

  void set_console_title(const std::string& title) override {
    SetConsoleTitleW(widen(title).c_str());
  }

  int process_id() override { return static_cast<int>(GetCurrentProcessId()); }

  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  std::string class_name(WindowId w) override {
    wchar_t buf[256];
    int n = GetClassNameW(to_hwnd(w), buf, 256);
    return n > 0 ? utf8_of(std::wstring_view(buf, static_cast<size_t>(n))) : std::string();
  }

  std::string title(WindowId w) override {
    // The length excludes the terminator, hence the extra element: a title of 7 characters needs a
    // buffer of 8. The title may change between the two calls, so the text is cut to the count
    // returned by the second, not to this one.
    int len = GetWindowTextLengthW(to_hwnd(w));
    if (len <= 0) return std::string();
    std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
    int n = GetWindowTextW(to_hwnd(w), buf.data(), len + 1);
    return n > 0 ? utf8_of(std::wstring_view(buf.data(), static_cast<size_t>(n))) : std::string();
  }

  bool is_visible(WindowId w) override { return IsWindowVisible(to_hwnd(w)) != FALSE; }
  bool exists(WindowId w) override { return IsWindow(to_hwnd(w)) != FALSE; }
  bool is_minimized(WindowId w) override { return IsIconic(to_hwnd(w)) != FALSE; }
  bool is_maximized(WindowId w) override { return IsZoomed(to_hwnd(w)) != FALSE; }

  void show(WindowId w, ShowMode mode) override {
    int cmd = mode == ShowMode::kMaximize   ? SW_MAXIMIZE
              : mode == ShowMode::kMinimize ? SW_MINIMIZE
                                            : SW_RESTORE;
    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // there is no result to pass on.
    ShowWindow(to_hwnd(w), cmd);
  }

  // Windows may refuse the foreground to a process that does not hold it; the refusal is ignored
  // as best effort.
  void bring_to_front(WindowId w) override { SetForegroundWindow(to_hwnd(w)); }

  // Per-monitor awareness lives in shcore (Windows 8.1 and later), looked up at run time so that
  // older systems fall back to the system-wide awareness of user32.
  void become_dpi_aware() override {
    using SetAwareness = HRESULT(WINAPI*)(int);
    // Stays false when the library, the function or the call itself fails, and each of these leads
    // to the user32 call below.
    bool done = false;
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      auto fn = reinterpret_cast<SetAwareness>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
      if (fn != nullptr) done = SUCCEEDED(fn(2));  // per-monitor aware
    }
    if (!done) SetProcessDPIAware();
  }

  std::optional<WorkArea> primary_work_area() override {
    RECT r{};
    // The right and bottom edges are exclusive, so plain differences give the size: with a
    // 60-pixel taskbar on the left of a 1920-wide display, left is 60 and width 1860. These are
    // real pixels only once become_dpi_aware has taken effect.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
    return WorkArea{static_cast<int>(r.left), static_cast<int>(r.top),
                    static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
  }

  bool start_process(const std::string& exe, const std::vector<std::string>& args) override {
    // By C convention the first argument is the program itself, so exe is put before the caller's
    // arguments.
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring app = widen(exe);
    // CreateProcessW may write into the command line, so it needs this mutable string. The program
    // is also passed separately, so a path with spaces is not guessed from the line.
    std::wstring line = widen(windows_command_line(argv));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return false;
    }
    // Closing the handles does not end the browser; keeping them would leak two per start.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
  }

  bool open_default_browser(const std::string& url) override {
    HINSTANCE rc =
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The returned HINSTANCE is a status number, not a real handle: values above 32 mean success.
    return reinterpret_cast<std::intptr_t>(rc) > 32;
  }

  std::optional<std::string> env(const std::string& name) override { return process_env()(name); }
  std::string home_dir() override { return env("USERPROFILE").value_or(""); }
  bool file_exists(const std::string& path) override { return pellora::file_exists(path); }
  bool make_dirs(const std::string& path) override { return make_folders(path); }
};

}  // namespace

DesktopSystem& platform_desktop_system() {
  static WinDesktopSystem system;
  return system;
}

void start_app_window(const std::string& url, const std::function<void()>& first) {
  try {
    // The lambda holds copies of both arguments because the caller may return before the thread
    // runs.
    std::thread([url, first] {
      run_quietly(first);
      open_app_window(url);
    }).detach();
  } catch (...) {
    // Reached when the thread could not be started: the start-up work still runs, on the caller's
    // thread, but no window is opened.
    run_quietly(first);
  }
}

bool show_message_box(const std::string& title, const std::string& text) {
  int rc = MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  // MessageBoxW blocks until the box is closed and returns 0 only when it could not be shown.
  return rc != 0;
}

}  // namespace pellora
