/*
 * Shows the program's page in a browser window of its own and tidies the desktop around it, with
 * the system reached through sys_. open_app_window runs the sequence: locate the console, start a
 * browser in application mode, maximise its window, minimise the console, then watch the
 * placement. Handles found on the way are kept in console_hwnd_ and app_hwnd_, so keep_maximized
 * has a window to watch only after maximize_app_window has succeeded. When the browser's own
 * window cannot be had, the page goes to the default browser; exceptions stop inside
 * open_app_window.
 */
#include "desktop/app_window.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "core/disk_log.h"
#include "core/text.h"

namespace pellora {

namespace {

// Both browsers name their top-level windows with this class.
constexpr std::string_view kBrowserWindowClass = "Chrome_WidgetWin_1";
// The interface page's title begins with the program's name.
constexpr std::string_view kAppTitlePrefix = "Pellora";
constexpr std::string_view kPseudoConsoleClass = "PseudoConsoleWindow";
// Used when the title read before the search was empty.
constexpr const char* kConsoleFallbackTitle = "Pellora - serwer (nie zamykaj)";

// Twenty looks with a pause between them: 19 * 0.25 = 4.75 seconds of waiting at most.
constexpr int kFindRounds = 20;
constexpr double kFindInterval = 0.25;
constexpr double kWatchInterval = 0.4;
// Ends the watch early, so a window that keeps leaving the maximised state is not fought for the
// whole period.
constexpr int kMaxCorrections = 7;

// Windows paths: a backslash between the parts unless the first already ends in a separator.
std::string join_path(const std::string& dir, const std::string& rest) {
  if (dir.empty()) return rest;
  char last = dir.back();
  if (last == '\\' || last == '/') return dir + rest;
  return dir + "\\" + rest;
}

// A variable that is set but empty counts as missing; join_path would otherwise turn it into a
// relative path.
std::optional<std::string> non_empty_env(DesktopSystem& sys, const std::string& name) {
  std::optional<std::string> v = sys.env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

// Joins arguments so that a program using the usual Microsoft C runtime rules splits them back
// into the same list.
std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except in front of a quote, where each one must be doubled; the
    // closing quote counts as such a quote.
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        // Held back until the next character shows whether the run stands before a quote.
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the run and adds one backslash for the quote itself: a\"b is written as
        // "a\\\"b".
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

WindowId Desktop::console_window() {
  try {
    if (!sys_.manages_windows()) return 0;
    // Only a window that was found is remembered; after a failure the next call searches again.
    if (WindowId cached = console_hwnd_.load()) return cached;
    WindowId console = sys_.console_handle();
    if (console == 0) return 0;  // a build without a console
    // A visible console of the ordinary kind is the user's window and is taken directly; otherwise
    // the search goes by title.
    if (sys_.class_name(console) != kPseudoConsoleClass && sys_.is_visible(console)) {
      console_hwnd_.store(console);
      return console;
    }
    return find_console_by_title();
  } catch (...) {
    return 0;
  }
}

// Inside a terminal application the console's own window is an invisible stand-in; the window
// the user sees belongs to the terminal, which copies the console title into its own.
WindowId Desktop::find_console_by_title() {
  const std::string saved = sys_.console_title();
  // The process id tells this console apart from that of another running copy.
  const std::string marker = "Pellora starter " + std::to_string(sys_.process_id());
  sys_.set_console_title(marker);
  // Gives the terminal time to copy the new title before the windows are listed.
  sys_.sleep(0.35);
  WindowId found = 0;
  for (WindowId w : sys_.top_level_windows()) {
    if (!sys_.is_visible(w)) continue;
    std::string t = sys_.title(w);
    if (t.empty()) continue;
    // Searches within the title, so text that a terminal puts around the marker does no harm.
    if (t.find(marker) != std::string::npos) {
      found = w;
      break;
    }
  }
  // The title is put back before the result is examined, so it happens whether or not a window was
  // found.
  sys_.set_console_title(saved.empty() ? kConsoleFallbackTitle : saved);
  if (found == 0) {
    sys_.log("okno startera: NIE ZNALEZIONO (konsola zostanie widoczna)");
    return 0;
  }
  console_hwnd_.store(found);
  sys_.log("okno startera: hwnd=" + std::to_string(found) +
           " klasa=" + utf8_prefix(sys_.class_name(found), 64));
  return found;
}

bool Desktop::minimize_console() {
  try {
    WindowId console = console_window();
    if (console == 0) return false;
    sys_.show(console, ShowMode::kMinimize);
    // Asks the system for the actual state, so a request that had no effect is reported as false.
    return sys_.is_minimized(console);
  } catch (...) {
    return false;
  }
}

void Desktop::restore_console() {
  try {
    WindowId console = console_window();
    if (console == 0) return;
    sys_.show(console, ShowMode::kRestore);
    sys_.bring_to_front(console);
  } catch (...) {
  }
}

std::vector<std::string> Desktop::browser_candidates() {
  std::vector<std::string> out;
  // The folder outranks the browser: Chrome under the first variable is chosen before Edge under
  // the second, while Edge comes first within one folder.
  for (const char* var : {"PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA"}) {
    std::optional<std::string> dir = non_empty_env(sys_, var);
    if (!dir) continue;
    out.push_back(join_path(*dir, "Microsoft\\Edge\\Application\\msedge.exe"));
    out.push_back(join_path(*dir, "Google\\Chrome\\Application\\chrome.exe"));
  }
  return out;
}

std::optional<std::string> Desktop::find_browser_exe() {
  try {
    if (!sys_.manages_windows()) return std::nullopt;
    for (const std::string& exe : browser_candidates()) {
      if (sys_.file_exists(exe)) return exe;
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<WorkArea> Desktop::work_area() {
  try {
    if (!sys_.manages_windows()) return std::nullopt;
    // Must come before measuring: Windows gives a process that is not DPI aware scaled
    // coordinates.
    sys_.become_dpi_aware();
    std::optional<WorkArea> area = sys_.primary_work_area();
    // An implausibly small area counts as unknown, and browser_args then leaves out position and
    // size.
    if (!area || area->width < 640 || area->height < 480) return std::nullopt;
    return area;
  } catch (...) {
    return std::nullopt;
  }
}

std::string Desktop::profile_dir() {
  std::optional<std::string> base = non_empty_env(sys_, "LOCALAPPDATA");
  // Falls back to the home folder when LOCALAPPDATA is missing or empty.
  return join_path(base ? *base : sys_.home_dir(), "Pellora\\window");
}

// A separate --user-data-dir makes the browser run as its own instance instead of handing the page
// to one already open with the user's normal profile.
std::vector<std::string> Desktop::browser_args(const std::string& url, const std::string& profile) {
  std::vector<std::string> args = {
      "--app=" + url,
      "--user-data-dir=" + profile,
      "--start-maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate,TranslateUI,msEdgeTranslate,FirstRunExperience",
  };
  // Application mode ignores the maximise request, so the window is sized to the work area.
  if (std::optional<WorkArea> area = work_area()) {
    args.push_back("--window-position=" + std::to_string(area->left) + "," +
                   std::to_string(area->top));
    args.push_back("--window-size=" + std::to_string(area->width) + "," +
                   std::to_string(area->height));
  }
  return args;
}

WindowId Desktop::find_app_window(WindowId console) {
  for (WindowId w : sys_.top_level_windows()) {
    // The console is skipped by handle because its title can also begin with the program's name.
    if (!sys_.is_visible(w) || w == console) continue;
    std::string t = sys_.title(w);
    if (t.empty() || t.compare(0, kAppTitlePrefix.size(), kAppTitlePrefix) != 0) continue;
    // The class is checked as well as the title, since a window of another program may have a
    // title that starts the same way.
    if (sys_.class_name(w) == kBrowserWindowClass) return w;
  }
  return 0;
}

bool Desktop::maximize_app_window() {
  try {
    if (!sys_.manages_windows()) return false;
    // Looked up before the search, so that find_app_window can leave it out.
    WindowId console = console_window();
    WindowId found = 0;
    for (int round = 0; round < kFindRounds && found == 0; ++round) {
      // Sleeps between rounds only, so a window that is already there is found without delay.
      if (round > 0) sys_.sleep(kFindInterval);
      found = find_app_window(console);
    }
    if (found == 0) {
      sys_.log("okno programu: NIE ZNALEZIONO");
      return false;
    }
    sys_.show(found, ShowMode::kMaximize);
    sys_.bring_to_front(found);
    sys_.log("okno programu: hwnd=" + std::to_string(found) +
             " zmaksymalizowane=" + (sys_.is_maximized(found) ? "True" : "False"));
    // Stored only after a window was found; keep_maximized gives up at once while this is 0.
    app_hwnd_.store(found);
    return true;
  } catch (...) {
    return false;
  }
}

// The browser restores the placement remembered in its profile a moment after it starts, which
// can undo the maximise; the window is watched for a while and put back.
bool Desktop::keep_maximized(double seconds) {
  try {
    WindowId w = app_hwnd_.load();
    if (!sys_.manages_windows() || w == 0) return false;
    const double start = sys_.now();
    int corrections = 0;
    while (sys_.now() - start < seconds) {
      sys_.sleep(kWatchInterval);
      // The user may close the window during the watch; that ends it with false.
      if (!sys_.exists(w)) return false;
      // A minimised window is brought back too, so minimising it during the watch does not last.
      if (sys_.is_minimized(w) || !sys_.is_maximized(w)) {
        sys_.show(w, ShowMode::kMaximize);
        // Leaves the loop only; the corrections are still logged and the result is true.
        if (++corrections >= kMaxCorrections) break;
      }
    }
    if (corrections > 0) {
      sys_.log("okno programu: poprawiono polozenie " + std::to_string(corrections) +
               " raz(y) (przegladarka przywracala zapamietane)");
    }
    return true;
  } catch (...) {
    return false;
  }
}

void Desktop::open_app_window(const std::string& url) {
  try {
    sys_.sleep(1.2);   // the server is listening by then
    console_window();  // found before any browser window can be mistaken for it
    bool app_mode = false;
    if (std::optional<std::string> exe = find_browser_exe()) {
      const std::string profile = profile_dir();
      sys_.make_dirs(profile);
      app_mode = sys_.start_process(*exe, browser_args(url, profile));
    }
    // Reached with app_mode false when no browser was found or the process did not start.
    if (!app_mode && !sys_.open_default_browser(url)) return;  // the banner shows the address
    if (!sys_.manages_windows()) return;
    sys_.sleep(1.8);
    // The process may start without its window ever appearing. The default browser then takes
    // over, and the early return leaves the console visible with the messages.
    if (app_mode && !maximize_app_window()) {
      sys_.say("  Nie udalo sie otworzyc wlasnego okna programu.");
      sys_.say("  Otwieram Pellora w zwyklej przegladarce: " + url);
      sys_.open_default_browser(url);
      return;
    }
    // Also done when the default browser shows the page; the watch needs a handle from
    // maximize_app_window.
    minimize_console();
    keep_maximized();
  } catch (...) {
  }
}

void DesktopSystem::sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double DesktopSystem::now() {
  // The steady clock does not jump when the system time is changed. Its starting point is
  // arbitrary, so only differences between two calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DesktopSystem::log(const std::string& line) { log_to_disk(line); }

void DesktopSystem::say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed so that the line appears at once even when stdout is buffered.
  std::fflush(stdout);
}

}  // namespace pellora
