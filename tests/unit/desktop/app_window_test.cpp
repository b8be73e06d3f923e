/*
 * Drives the desktop layer, Desktop, against a desktop held in memory. FakeSystem answers its
 * questions about windows, files and variables, and records what it does in lists that the tests
 * compare afterwards. Time is simulated: sleeping advances a counter and runs a hook, so windows
 * can appear, change or close at exact moments without real waiting. The tests go from the single
 * steps (finding a browser, the console window and the program's window) to open_app_window, which
 * chains them, and end with the quoting of Windows command lines.
 */
#include "desktop/app_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace pellora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kUrl = "http://127.0.0.1:5000/?t=AbCdEfGhIjKlMnOpQrStUvWxYz012345";
const std::string kX86 = "C:\\Program Files (x86)";
const std::string kProg = "C:\\Program Files";
// The space in the user folder carries over into the profile path, which must still reach the
// browser as one argument.
const std::string kLocal = "C:\\Users\\Lukasz Nowak\\AppData\\Local";
const std::string kEdgeX86 = kX86 + "\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChromeX86 = kX86 + "\\Google\\Chrome\\Application\\chrome.exe";
const std::string kChromeLocal = kLocal + "\\Google\\Chrome\\Application\\chrome.exe";
const std::string kProfile = kLocal + "\\Pellora\\window";

struct FakeWindow {
  std::string cls;
  std::string title;
  bool visible = true;
  // A closed window keeps its entry with this set to false, so its other fields can still be read.
  bool exists = true;
  bool minimized = false;
  bool maximized = false;
};

// A desktop held in memory. Time passes only when the code under test sleeps (whole
// milliseconds, so that durations add up exactly); `on_sleep` lets a test change the desktop as
// time passes, as a starting browser or a restoring profile would.
class FakeSystem : public DesktopSystem {
 public:
  // False stands for a platform without window handling.
  bool windows = true;
  // Zero means that there is no console, as zero means no window elsewhere in these tests.
  WindowId console = 0;
  std::string console_text;
  std::vector<std::string> titles_set;
  // A terminal application copies the console title into its own window's title.
  WindowId terminal = 0;
  std::map<WindowId, FakeWindow> wins;
  // Enumeration order is kept apart from the map, which would sort windows by id.
  std::vector<WindowId> order;
  std::map<std::string, std::string> vars;
  std::set<std::string> files;
  std::vector<std::string> dirs_made;
  std::optional<WorkArea> area = WorkArea{0, 0, 1920, 1040};
  bool start_ok = true;
  bool default_ok = true;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  std::vector<std::string> opened;
  std::vector<std::string> logs;
  std::vector<std::string> said;
  // One timeline shared by several methods, so that a test can check the order of different kinds
  // of calls, such as a title change before a process start.
  std::vector<std::string> events;
  std::vector<long long> sleeps_ms;
  long long clock_ms = 0;
  // Runs only after a successful start.
  std::function<void()> on_start;
  // Receives the total time on the clock after the sleep, not the length of the sleep.
  std::function<void(long long)> on_sleep;

  // Adding an id again replaces the window but lists the id a second time in the order.
  void add(WindowId id, FakeWindow w) {
    wins[id] = std::move(w);
    order.push_back(id);
  }

  bool manages_windows() override { return windows; }
  WindowId console_handle() override { return console; }
  std::string console_title() override { return console_text; }
  void set_console_title(const std::string& t) override {
    console_text = t;
    titles_set.push_back(t);
    events.push_back("title " + t);
    // This copy is what makes the search by marker title work: the new console title shows up on
    // the terminal's window.
    if (terminal != 0) wins[terminal].title = t;
  }
  // Fixed, so that the marker title "Pellora starter 4242" can be expected literally.
  int process_id() override { return 4242; }
  // Hidden windows are listed too, so leaving them out is up to the code under test; only closed
  // ones are missing.
  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> out;
    for (WindowId id : order) {
      if (wins[id].exists) out.push_back(id);
    }
    return out;
  }
  std::string class_name(WindowId w) override { return wins[w].cls; }
  std::string title(WindowId w) override { return wins[w].title; }
  bool is_visible(WindowId w) override { return wins[w].exists && wins[w].visible; }
  // The count comes first because operator[] would insert an unknown id as a new window, whose
  // exists flag starts out true.
  bool exists(WindowId w) override { return wins.count(w) && wins[w].exists; }
  bool is_minimized(WindowId w) override { return wins[w].minimized; }
  bool is_maximized(WindowId w) override { return wins[w].maximized; }
  // Sets both flags on each call, so maximizing ends a minimized state and restoring clears both.
  void show(WindowId w, ShowMode mode) override {
    FakeWindow& fw = wins[w];
    fw.minimized = mode == ShowMode::kMinimize;
    fw.maximized = mode == ShowMode::kMaximize;
    const char* what = mode == ShowMode::kMaximize   ? "maximize"
                       : mode == ShowMode::kMinimize ? "minimize"
                                                     : "restore";
    events.push_back(std::string(what) + " " + std::to_string(w));
  }
  void bring_to_front(WindowId w) override { events.push_back("front " + std::to_string(w)); }
  void become_dpi_aware() override { events.push_back("dpi"); }
  std::optional<WorkArea> primary_work_area() override { return area; }
  bool start_process(const std::string& exe, const std::vector<std::string>& args) override {
    // Recorded before the outcome is known: a failed start appears in the events but not in the
    // started list.
    events.push_back("start " + exe);
    if (!start_ok) return false;
    started.emplace_back(exe, args);
    if (on_start) on_start();
    return true;
  }
  bool open_default_browser(const std::string& url) override {
    // As with start_process, the attempt is recorded even when it fails.
    events.push_back("open " + url);
    if (!default_ok) return false;
    opened.push_back(url);
    return true;
  }
  // An unset variable gives no value, while one set to an empty string gives that string; the code
  // under test has to skip both.
  std::optional<std::string> env(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::string home_dir() override { return "C:\\Users\\Lukasz Nowak"; }
  bool file_exists(const std::string& path) override { return files.count(path) > 0; }
  bool make_dirs(const std::string& path) override {
    dirs_made.push_back(path);
    return true;
  }
  void sleep(double seconds) override {
    // Adding a half rounds to the nearest millisecond. A product that lands just under 350 would
    // otherwise be cut to 349 and break the exact time checks.
    long long ms = static_cast<long long>(seconds * 1000 + 0.5);
    sleeps_ms.push_back(ms);
    clock_ms += ms;
    // The clock has already moved when the hook runs, so a change made at 1000 ms is visible to
    // the first look after that sleep.
    if (on_sleep) on_sleep(clock_ms);
  }
  double now() override { return static_cast<double>(clock_ms) / 1000.0; }
  void log(const std::string& line) override { logs.push_back(line); }
  void say(const std::string& line) override { said.push_back(line); }
};

// These ids turn up inside expected strings such as "minimize 11" and "hwnd=501", so changing them
// means changing those too.
constexpr WindowId kConsole = 11;
constexpr WindowId kApp = 501;

FakeWindow classic_console() { return {"ConsoleWindowClass", "C:\\Pellora\\pellora.exe"}; }
FakeWindow app_window() { return {"Chrome_WidgetWin_1", "Pellora - kampanie"}; }

// A Windows desktop with a classic console and both browsers where the installer puts them.
void typical_desktop(FakeSystem& sys) {
  sys.console = kConsole;
  sys.add(kConsole, classic_console());
  sys.vars = {{"PROGRAMFILES(X86)", kX86}, {"PROGRAMFILES", kProg}, {"LOCALAPPDATA", kLocal}};
  // Only the 32-bit program folder holds browsers here, although all three folder variables are
  // set.
  sys.files = {kEdgeX86, kChromeX86};
}

TEST(BrowserCandidates, FollowTheVariablesInOrderSkippingUnsetAndEmptyOnes) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::vector<std::string> want;
  };
  // Each folder yields Edge and then Chrome before the next folder is tried, so three variables
  // give six paths. A trailing backslash on the folder must not be doubled in the result.
  const Case cases[] = {
      {"all three set",
       {{"PROGRAMFILES(X86)", kX86}, {"PROGRAMFILES", kProg}, {"LOCALAPPDATA", kLocal}},
       {kEdgeX86, kChromeX86, kProg + "\\Microsoft\\Edge\\Application\\msedge.exe",
        kProg + "\\Google\\Chrome\\Application\\chrome.exe",
        kLocal + "\\Microsoft\\Edge\\Application\\msedge.exe", kChromeLocal}},
      {"32-bit folder empty, program folder unset",
       {{"PROGRAMFILES(X86)", ""}, {"LOCALAPPDATA", kLocal}},
       {kLocal + "\\Microsoft\\Edge\\Application\\msedge.exe", kChromeLocal}},
      {"a folder given with its trailing backslash",
       {{"PROGRAMFILES", "D:\\Apps\\"}},
       {"D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe",
        "D:\\Apps\\Google\\Chrome\\Application\\chrome.exe"}},
      {"none set", {}, {}},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.vars = c.vars;
    Desktop d(sys);
    // No files are set up: the candidates depend on the variables alone, and whether they exist is
    // checked by find_browser_exe.
    EXPECT_EQ(d.browser_candidates(), c.want) << c.what;
  }
}

TEST(FindBrowserExe, TakesTheFirstCandidateThatExists) {
  struct Case {
    const char* what;
    std::set<std::string> files;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"both browsers in the 32-bit folder: Edge", {kChromeX86, kEdgeX86}, kEdgeX86},
      {"only a per-user Chrome", {kChromeLocal}, kChromeLocal},
      {"per-user Chrome and 32-bit Chrome: the 32-bit one", {kChromeLocal, kChromeX86}, kChromeX86},
      {"no browser", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    typical_desktop(sys);
    // A set has no insertion order, so the winner can only come from the order of the candidates.
    sys.files = c.files;
    Desktop d(sys);
    EXPECT_EQ(d.find_browser_exe(), c.want) << c.what;
  }
}

TEST(FindBrowserExe, NothingWhereWindowsAreNotManaged) {
  FakeSystem sys;
  typical_desktop(sys);
  // Variables and browser files are all in place, which leaves this flag as the only reason for
  // finding nothing.
  sys.windows = false;
  Desktop d(sys);
  EXPECT_EQ(d.find_browser_exe(), std::nullopt);
}

TEST(WorkArea, RefusesDesktopsBelow640By480) {
  struct Case {
    std::optional<WorkArea> area;
    bool usable;
  };
  // The limits are inclusive, as 640 by 480 passes, and each side counts by itself: 600 by 800
  // fails on width and 800 by 479 on height. A negative left edge is accepted.
  const Case cases[] = {
      {WorkArea{0, 0, 1920, 1040}, true},
      {WorkArea{-1280, 0, 640, 480}, true},
      {WorkArea{0, 0, 600, 800}, false},
      {WorkArea{0, 0, 800, 479}, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.area = c.area;
    Desktop d(sys);
    std::optional<WorkArea> got = d.work_area();
    // An assertion rather than an expectation, so that a wrong result stops here before the fields
    // are compared.
    ASSERT_EQ(got.has_value(), c.usable);
    if (got) {
      EXPECT_EQ(got->left, c.area->left);
      EXPECT_EQ(got->width, c.area->width);
    }
    // Sizes must be real pixels before the area is read.
    ASSERT_FALSE(sys.events.empty());
    EXPECT_EQ(sys.events.front(), "dpi");
  }
}

TEST(ConsoleWindow, AVisibleClassicConsoleIsTakenAsItIs) {
  FakeSystem sys;
  typical_desktop(sys);
  Desktop d(sys);
  EXPECT_EQ(d.console_window(), kConsole);
  // No title was changed, so the marker search did not run.
  EXPECT_THAT(sys.titles_set, IsEmpty());
  EXPECT_THAT(sys.logs, IsEmpty());
}

// Inside a terminal the console handle belongs to a hidden window. The code therefore sets a
// marker title, waits, looks for the window that now carries it and puts the old title back.
// Window 22 is the only one that copies the title. Window 20 is listed before it and has the
// marker inside a longer title, but it is hidden and must not be taken.
TEST(ConsoleWindow, InsideATerminalTheWindowCarryingTheMarkerTitleIsFound) {
  for (const std::string& saved : {std::string("Windows PowerShell"), std::string()}) {
    FakeSystem sys;
    sys.console = kConsole;
    sys.add(kConsole, {"PseudoConsoleWindow", "", false});
    sys.add(20, {"Chrome_WidgetWin_1", "Poczta - Pellora starter 4242 (stara karta)", false});
    sys.add(21, {"Notepad", ""});
    sys.add(22, {"CASCADIA_HOSTING_WINDOW_CLASS", saved});
    sys.terminal = 22;
    sys.console_text = saved;
    Desktop d(sys);

    EXPECT_EQ(d.console_window(), 22u);
    // An empty saved title is not restored as such; a fixed text takes its place so that the
    // marker does not stay on the window.
    const std::string restored = saved.empty() ? "Pellora - serwer (nie zamykaj)" : saved;
    EXPECT_THAT(sys.titles_set, ElementsAre("Pellora starter 4242", restored));
    // A single pause between setting the marker and searching, which gives the terminal time to
    // copy the title.
    EXPECT_THAT(sys.sleeps_ms, ElementsAre(350));
    EXPECT_THAT(sys.logs,
                ElementsAre("okno startera: hwnd=22 klasa=CASCADIA_HOSTING_WINDOW_CLASS"));

    // Cached: no second search.
    EXPECT_EQ(d.console_window(), 22u);
    // Still the marker and the restored title from the first call.
    EXPECT_EQ(sys.titles_set.size(), 2u);
  }
}

TEST(ConsoleWindow, AnInvisibleClassicConsoleIsSearchedByTitleToo) {
  FakeSystem sys;
  sys.console = kConsole;
  // The class alone is not enough: a classic console is taken directly only when it is visible.
  sys.add(kConsole, {"ConsoleWindowClass", "x", false});
  sys.add(30, {std::string(80, 'K'), ""});
  sys.terminal = 30;
  Desktop d(sys);
  EXPECT_EQ(d.console_window(), 30u);
  // The class name in the log is cut at 64 characters.
  EXPECT_THAT(sys.logs, ElementsAre("okno startera: hwnd=30 klasa=" + std::string(64, 'K')));
}

// No terminal is set, so window 40 keeps its own title and the marker never shows up. The zero
// result is not cached, hence one log line for each call.
TEST(ConsoleWindow, NotFoundIsLoggedAndTheNextCallSearchesAgain) {
  FakeSystem sys;
  sys.console = kConsole;
  sys.add(kConsole, {"PseudoConsoleWindow", "", false});
  sys.add(40, {"SomeTerminal", "A terminal that keeps its own title"});
  Desktop d(sys);
  EXPECT_EQ(d.console_window(), 0u);
  EXPECT_EQ(d.console_window(), 0u);
  const std::string line = "okno startera: NIE ZNALEZIONO (konsola zostanie widoczna)";
  EXPECT_THAT(sys.logs, ElementsAre(line, line));
  // The title is replaced after a failed search too, so the marker does not stay behind.
  EXPECT_EQ(sys.console_text, "Pellora - serwer (nie zamykaj)");
}

TEST(ConsoleWindow, NothingWithoutAConsoleOrWindowHandling) {
  // Window handling is on by default here; what is missing is the console handle.
  FakeSystem none;
  Desktop d(none);
  EXPECT_EQ(d.console_window(), 0u);
  EXPECT_FALSE(d.minimize_console());
  d.restore_console();
  // Empty events also rule out a title change, so the search was not even begun.
  EXPECT_THAT(none.events, IsEmpty());

  FakeSystem off;
  typical_desktop(off);
  off.windows = false;
  Desktop d2(off);
  EXPECT_EQ(d2.console_window(), 0u);
  d2.restore_console();
  EXPECT_THAT(off.events, IsEmpty());
}

TEST(ConsoleWindow, MinimiseAndRestore) {
  FakeSystem sys;
  typical_desktop(sys);
  Desktop d(sys);
  EXPECT_TRUE(d.minimize_console());
  EXPECT_TRUE(sys.wins[kConsole].minimized);
  d.restore_console();
  EXPECT_FALSE(sys.wins[kConsole].minimized);
  // Restoring also brings the console to the front, in that order.
  EXPECT_THAT(sys.events, ElementsAre("minimize 11", "restore 11", "front 11"));
}

// Each decoy fails in one way: 100 is hidden, 101 has another class, 102 has the name only later
// in its title, and 103 has no title. The right window is added last, so taking the first window
// listed would fail.
TEST(MaximizeAppWindow, PicksTheVisibleBrowserWindowWithTheProgramsTitle) {
  FakeSystem sys;
  typical_desktop(sys);
  sys.wins[kConsole].title = "Pellora - serwer";  // the console is never taken for it
  sys.add(100, {"Chrome_WidgetWin_1", "Pellora - ukryte", false});
  sys.add(101, {"MozillaWindowClass", "Pellora - w innej przegladarce"});
  sys.add(102, {"Chrome_WidgetWin_1", "Poczta: Pellora"});
  sys.add(103, {"Chrome_WidgetWin_1", ""});
  sys.add(kApp, app_window());
  Desktop d(sys);

  ASSERT_TRUE(d.maximize_app_window());
  EXPECT_EQ(d.app_window(), kApp);
  EXPECT_TRUE(sys.wins[kApp].maximized);
  EXPECT_THAT(sys.events, ElementsAre("maximize 501", "front 501"));
  EXPECT_THAT(sys.logs, ElementsAre("okno programu: hwnd=501 zmaksymalizowane=True"));
  // The first look comes before the first wait, so a window that is already there costs no time.
  EXPECT_THAT(sys.sleeps_ms, IsEmpty());
}

TEST(MaximizeAppWindow, WaitsForTheWindowToAppear) {
  FakeSystem sys;
  typical_desktop(sys);
  sys.on_sleep = [&](long long ms) {
    // The clock reaches 1000 on the fourth sleep of 250 ms, and the fifth look finds the window.
    if (ms == 1000) sys.add(kApp, app_window());
  };
  Desktop d(sys);
  ASSERT_TRUE(d.maximize_app_window());
  EXPECT_THAT(sys.sleeps_ms, ElementsAre(250, 250, 250, 250));
}

TEST(MaximizeAppWindow, LogsWhetherTheWindowReallyReportsMaximised) {
  // A window that ignores the request still counts as found.
  class Ignoring : public FakeSystem {
   public:
    // Leaves the maximized flag untouched, so the log has to come from asking the window
    // afterwards and not from the request.
    void show(WindowId, ShowMode) override {}
  } ignoring;
  typical_desktop(ignoring);
  ignoring.add(kApp, app_window());
  Desktop d(ignoring);
  ASSERT_TRUE(d.maximize_app_window());
  EXPECT_THAT(ignoring.logs, ElementsAre("okno programu: hwnd=501 zmaksymalizowane=False"));
}

TEST(MaximizeAppWindow, GivesUpAfterTwentyRounds) {
  FakeSystem sys;
  typical_desktop(sys);
  // The right class, but a title that does not begin with the program's name, as when the page has
  // not set its own.
  sys.add(kApp, {"Chrome_WidgetWin_1", "127.0.0.1:5000/?t=..."});
  Desktop d(sys);
  EXPECT_FALSE(d.maximize_app_window());
  EXPECT_EQ(d.app_window(), 0u);
  // Twenty looks have 19 pauses between them, 19 * 250 = 4750 ms, with no wait after the last.
  EXPECT_EQ(sys.sleeps_ms, std::vector<long long>(19, 250));
  EXPECT_THAT(sys.logs, ElementsAre("okno programu: NIE ZNALEZIONO"));
}

// Watches for eight seconds and maximizes again whenever the window has lost that state. The
// seventh correction ends the watch early: undone every 400 ms, it comes at 7 * 400 = 2800 ms, and
// the undo planned for 3200 never happens. The result is true in both cases, since the window
// still exists.
TEST(KeepMaximized, PutsTheWindowBackAtMostSevenTimes) {
  struct Case {
    const char* what;
    std::set<long long> undo_at_ms;  // moments the browser restores its remembered placement
    int corrections;
    long long watched_ms;
  };
  const Case cases[] = {
      {"never undone", {}, 0, 8000},
      {"undone twice", {400, 2000}, 2, 8000},
      {"undone at every look", {400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 3600}, 7, 2800},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    typical_desktop(sys);
    sys.add(kApp, app_window());
    Desktop d(sys);
    // The window is found without sleeping, so the clock is still at zero when the watch begins
    // and the table's times count from there.
    ASSERT_TRUE(d.maximize_app_window());
    // Drops the first maximize and front events; the logs are kept, which is why the expected log
    // starts with the maximize line.
    sys.events.clear();
    bool minimise = true;
    sys.on_sleep = [&](long long ms) {
      if (!c.undo_at_ms.count(ms)) return;
      // Alternately minimised and merely restored to a smaller size.
      sys.wins[kApp].maximized = false;
      sys.wins[kApp].minimized = minimise;
      minimise = !minimise;
    };
    EXPECT_TRUE(d.keep_maximized()) << c.what;
    EXPECT_EQ(sys.clock_ms, c.watched_ms) << c.what;
    // Corrections only maximize. A front event would show up here, so the window is not pulled
    // forward again.
    EXPECT_EQ(sys.events, std::vector<std::string>(c.corrections, "maximize 501")) << c.what;
    std::vector<std::string> want = {"okno programu: hwnd=501 zmaksymalizowane=True"};
    // The summary line is written only when there was something to correct.
    if (c.corrections > 0) {
      want.push_back("okno programu: poprawiono polozenie " + std::to_string(c.corrections) +
                     " raz(y) (przegladarka przywracala zapamietane)");
    }
    EXPECT_EQ(sys.logs, want) << c.what;
  }
}

// The window loses its size at 400 ms and is closed at 1200 ms. The watch ends at once with false,
// and the summary of corrections is left out although one was due.
TEST(KeepMaximized, StopsWhenTheWindowIsClosed) {
  FakeSystem sys;
  typical_desktop(sys);
  sys.add(kApp, app_window());
  Desktop d(sys);
  ASSERT_TRUE(d.maximize_app_window());
  sys.on_sleep = [&](long long ms) {
    if (ms == 400) sys.wins[kApp].maximized = false;
    if (ms == 1200) sys.wins[kApp].exists = false;
  };
  EXPECT_FALSE(d.keep_maximized());
  EXPECT_EQ(sys.clock_ms, 1200);
  EXPECT_EQ(sys.logs.size(), 1u);  // only the maximise line
}

TEST(KeepMaximized, FalseWithoutAnApplicationWindow) {
  FakeSystem sys;
  typical_desktop(sys);
  Desktop d(sys);
  // No window has been found before this call, so there is nothing to watch.
  EXPECT_FALSE(d.keep_maximized());
  EXPECT_THAT(sys.sleeps_ms, IsEmpty());
}

// The browser's window shows up a moment after the process starts.
void browser_window_appears(FakeSystem& sys) {
  // Starting the process installs the sleep hook, and the next sleep adds the window. The check
  // for an existing entry keeps later sleeps from listing it again. The hooks refer to the
  // caller's system object, which has to outlive them.
  sys.on_start = [&sys] {
    sys.on_sleep = [&sys](long long) {
      if (!sys.wins.count(kApp)) sys.add(kApp, app_window());
    };
  };
}

TEST(OpenAppWindow, StartsTheBrowserInApplicationModeThenHidesTheConsole) {
  FakeSystem sys;
  typical_desktop(sys);
  browser_window_appears(sys);
  Desktop d(sys);
  d.open_app_window(kUrl);

  ASSERT_EQ(sys.started.size(), 1u);
  EXPECT_EQ(sys.started[0].first, kEdgeX86);
  // The matcher fixes both the number and the order of the arguments. The position and size come
  // from the work area of 1920 by 1040, and the two adjacent literals after "--disable-features="
  // form a single argument.
  EXPECT_THAT(sys.started[0].second,
              ElementsAre("--app=" + kUrl, "--user-data-dir=" + kProfile, "--start-maximized",
                          "--no-first-run", "--no-default-browser-check",
                          "--disable-features=Translate,TranslateUI,msEdgeTranslate,"
                          "FirstRunExperience",
                          "--window-position=0,0", "--window-size=1920,1040"));
  EXPECT_THAT(sys.dirs_made, ElementsAre(kProfile));
  EXPECT_THAT(sys.opened, IsEmpty());
  EXPECT_THAT(sys.said, IsEmpty());
  EXPECT_TRUE(sys.wins[kConsole].minimized);
  EXPECT_TRUE(sys.wins[kApp].maximized);
  EXPECT_EQ(d.app_window(), kApp);
  EXPECT_THAT(sys.logs, ElementsAre("okno programu: hwnd=501 zmaksymalizowane=True"));
  // A wait for the server, one for the browser, then eight seconds of watching.
  ASSERT_GE(sys.sleeps_ms.size(), 2u);
  EXPECT_EQ(sys.sleeps_ms[0], 1200);
  EXPECT_EQ(sys.sleeps_ms[1], 1800);
  // The total leaves no room for a search pause: the window was found at the first look after the
  // browser wait.
  EXPECT_EQ(sys.clock_ms, 1200 + 1800 + 8000);
}

TEST(OpenAppWindow, TheConsoleIsIdentifiedBeforeTheBrowserStarts) {
  FakeSystem sys;
  typical_desktop(sys);
  // Replaces the visible classic console from typical_desktop with a hidden one, which forces the
  // search by title.
  sys.add(kConsole, {"PseudoConsoleWindow", "", false});
  // Written out in full because the second add listed the console twice; window 60 then needs only
  // its map entry.
  sys.order = {kConsole, 60};
  sys.wins[60] = {"CASCADIA_HOSTING_WINDOW_CLASS", "PowerShell"};
  sys.terminal = 60;
  browser_window_appears(sys);
  Desktop d(sys);
  d.open_app_window(kUrl);

  auto at = [&](const std::string& e) {
    // An event that never happened gets the index past the end, so a missing title change fails
    // the comparison below.
    return std::find(sys.events.begin(), sys.events.end(), e) - sys.events.begin();
  };
  EXPECT_LT(at("title Pellora starter 4242"), at("start " + kEdgeX86));
  // The terminal's window is put away, not the hidden console window behind the handle.
  EXPECT_TRUE(sys.wins[60].minimized);
  EXPECT_THAT(sys.logs, ElementsAre("okno startera: hwnd=60 klasa=CASCADIA_HOSTING_WINDOW_CLASS",
                                    "okno programu: hwnd=501 zmaksymalizowane=True"));
}

TEST(OpenAppWindow, ASmallWorkAreaLeavesOnlyTheMaximiseRequest) {
  FakeSystem sys;
  typical_desktop(sys);
  // 600 is under the minimum width of 640, so work_area gives no value.
  sys.area = WorkArea{0, 0, 600, 800};
  browser_window_appears(sys);
  Desktop d(sys);
  d.open_app_window(kUrl);
  ASSERT_EQ(sys.started.size(), 1u);
  for (const std::string& arg : sys.started[0].second) {
    // Searching from position 0 only makes this a test for a prefix.
    EXPECT_EQ(arg.rfind("--window-", 0), std::string::npos) << arg;
  }
  // The eight arguments of the normal start less the position and the size.
  EXPECT_EQ(sys.started[0].second.size(), 6u);
}

TEST(OpenAppWindow, FallsBackToTheDefaultBrowser) {
  struct Case {
    const char* what;
    bool browser_installed;
    bool start_ok;
  };
  const Case cases[] = {
      {"no browser installed", false, true},
      {"the browser does not start", true, false},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    typical_desktop(sys);
    // Without the files no candidate exists; in the other case a browser is found but
    // start_process reports failure.
    if (!c.browser_installed) sys.files.clear();
    sys.start_ok = c.start_ok;
    Desktop d(sys);
    d.open_app_window(kUrl);
    EXPECT_THAT(sys.opened, ElementsAre(kUrl)) << c.what;
    EXPECT_THAT(sys.started, IsEmpty()) << c.what;
    // No own window to look for; the console is still put away.
    EXPECT_TRUE(sys.wins[kConsole].minimized) << c.what;
    // An empty log shows that no search for the program's window took place, since a failed search
    // would have written a line.
    EXPECT_THAT(sys.logs, IsEmpty()) << c.what;
    EXPECT_THAT(sys.said, IsEmpty()) << c.what;
  }
}

TEST(OpenAppWindow, NothingOpensAndTheConsoleStaysWhenTheDefaultBrowserFailsToo) {
  FakeSystem sys;
  typical_desktop(sys);
  sys.files.clear();
  sys.default_ok = false;
  Desktop d(sys);
  d.open_app_window(kUrl);
  // The single event is the failed attempt itself: nothing was minimized, so the console stays on
  // screen.
  EXPECT_THAT(sys.events, ElementsAre("open " + kUrl));
  EXPECT_FALSE(sys.wins[kConsole].minimized);
  // Only the wait for the server; the browser wait belongs to a browser that was started.
  EXPECT_THAT(sys.sleeps_ms, ElementsAre(1200));
}

TEST(OpenAppWindow, AWindowThatNeverAppearsLeavesTheConsoleAndOpensTheDefaultBrowser) {
  FakeSystem sys;
  typical_desktop(sys);
  // The page's title never begins with the program's name.
  sys.on_start = [&sys] { sys.add(kApp, {"Chrome_WidgetWin_1", "127.0.0.1:5000/?t=..."}); };
  Desktop d(sys);
  d.open_app_window(kUrl);
  // The process did start, so this fallback comes from the failed window search and not from a
  // failed start.
  EXPECT_EQ(sys.started.size(), 1u);
  EXPECT_THAT(sys.opened, ElementsAre(kUrl));
  EXPECT_THAT(sys.said, ElementsAre("  Nie udalo sie otworzyc wlasnego okna programu.",
                                    "  Otwieram Pellora w zwyklej przegladarce: " + kUrl));
  EXPECT_THAT(sys.logs, ElementsAre("okno programu: NIE ZNALEZIONO"));
  // With no window of its own to show, the program keeps the console visible.
  EXPECT_FALSE(sys.wins[kConsole].minimized);
  EXPECT_FALSE(sys.wins[kApp].maximized);
  // About five seconds of looking after the two waits, and no watching afterwards.
  EXPECT_EQ(sys.clock_ms, 1200 + 1800 + 19 * 250);
}

TEST(OpenAppWindow, WithoutWindowHandlingOnlyTheDefaultBrowserOpens) {
  // Success and failure must look the same here: one attempt, with no message and no log.
  for (bool default_ok : {true, false}) {
    FakeSystem sys;
    typical_desktop(sys);
    sys.windows = false;
    sys.default_ok = default_ok;
    Desktop d(sys);
    d.open_app_window(kUrl);
    EXPECT_THAT(sys.events, ElementsAre("open " + kUrl));
    EXPECT_THAT(sys.logs, IsEmpty());
    EXPECT_THAT(sys.said, IsEmpty());
    EXPECT_THAT(sys.dirs_made, IsEmpty());
  }
}

TEST(WindowsCommandLine, QuotesSoThatTheArgumentsComeBackUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A quote gets a backslash, and backslashes directly before it are doubled: two backslashes and
  // a quote become 2 * 2 + 1 = 5 backslashes and the quote. An empty argument turns into a pair of
  // quotes, as it would otherwise vanish from the line. The literals below carry the escapes of
  // C++ on top of this.
  const Case cases[] = {
      {{"C:\\b\\msedge.exe", "--app=http://127.0.0.1:5000/?t=a_b-c", "--no-first-run"},
       "C:\\b\\msedge.exe --app=http://127.0.0.1:5000/?t=a_b-c --no-first-run"},
      {{"C:\\Program Files (x86)\\e.exe", "--user-data-dir=C:\\Users\\Łukasz Nowak\\P\\window"},
       "\"C:\\Program Files (x86)\\e.exe\" \"--user-data-dir=C:\\Users\\Łukasz Nowak\\P\\window\""},
      // A trailing backslash inside quotes would escape the closing quote unless doubled.
      {{"x", "C:\\dir with space\\"}, "x \"C:\\dir with space\\\\\""},
      {{"x", "say \"hi\""}, "x \"say \\\"hi\\\"\""},
      {{"x", "a\\\\\"b c"}, "x \"a\\\\\\\\\\\"b c\""},
      {{"x", "", "y"}, "x \"\" y"},
      // Backslashes not followed by a quote stay single, even when the argument is quoted.
      {{"x", "a\\b c"}, "x \"a\\b c\""},
  };
  for (const Case& c : cases) {
    // The first argument is quoted by the same rules as the rest, as the program path with spaces
    // shows.
    EXPECT_EQ(windows_command_line(c.args), c.want);
  }
}

}  // namespace
}  // namespace pellora
