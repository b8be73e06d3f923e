// The Linux system behind the window layer: the default browser is xdg-open from PATH, started
// without a shell, and only where a display is named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop/app_window.h"
#include "harness/temp_dir.h"

namespace pellora {
namespace {

using test::TempDir;

// Sets or removes environment variables for one test and puts the old values back afterwards.
class EnvOverride {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change to a name saves its old value. A test may set PATH twice, and a second
    // save would restore the test's own value.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // No value records that the variable was unset, so the destructor removes it instead of
      // leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Being a destructor, this also runs when a failed assertion leaves the test early, so the
  // settings do not leak into later tests in the same process.
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes. The separate chmod gives the exact mode whatever the umask.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for xdg-open that writes each of its arguments in brackets, then a line end.
std::string fake_opener(const std::string& dir, const std::string& record) {
  std::filesystem::create_directories(dir);
  // The shell's printf repeats its format for each argument, so two arguments would give [a][b]
  // and a split address would show. Appending keeps the trace of a second launch, and the line end
  // comes last to mark a complete record.
  write_file(dir + "/xdg-open", "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> '" + record + "'\n",
             0755);
  // Returned so that the call can be placed directly into a PATH value.
  return dir;
}

// Waits (bounded) until the record holds a whole line, and returns it.
std::string wait_for_record(const std::string& record) {
  // The steady clock is not affected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string text = read_file(record);
    // The opener runs as a process of its own, so the file may be missing or half written at
    // first; only the final line end shows that it is whole.
    if (!text.empty() && text.back() == '\n') return text;
    // After ten seconds the partial text is returned, and the caller's comparison then fails and
    // shows it.
    if (std::chrono::steady_clock::now() > deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(PosixDefaultBrowser, OpensTheAddressWithXdgOpenOnlyWhereADisplayIsNamed) {
  struct Case {
    const char* what;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    bool opens;
  };
  // One of the two variables is enough, and an empty value counts as no display.
  const Case cases[] = {
      {"an X display", ":99", std::nullopt, true},
      {"a Wayland display", std::nullopt, "wayland-9", true},
      {"no display", std::nullopt, std::nullopt, false},
      {"both named but empty", "", "", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string record = dir.file("opened.txt");
    EnvOverride env;
    env.set("PATH", fake_opener(dir.file("bin"), record) + ":/usr/bin:/bin");
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);

    const std::string url = "http://127.0.0.1:5000/?t=AbC_-09";
    EXPECT_EQ(platform_desktop_system().open_default_browser(url), c.opens) << c.what;
    if (c.opens) {
      EXPECT_EQ(wait_for_record(record), "[" + url + "]\n") << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(record)) << c.what;
    }
  }
}

TEST(PosixDefaultBrowser, TheAddressReachesXdgOpenAsOneArgumentWithoutAShell) {
  TempDir dir;
  const std::string record = dir.file("opened.txt");
  EnvOverride env;
  env.set("PATH", fake_opener(dir.file("bin"), record) + ":/usr/bin:/bin");
  env.set("DISPLAY", ":99");
  const std::string marker = dir.file("pwned");
  // The address holds a space, a semicolon, a $( ) and backticks. A shell would split it and run
  // touch, which would create the marker file; passed straight to the program, it stays one
  // argument in one pair of brackets.
  const std::string url = "http://127.0.0.1:5000/?t=a b;touch " + marker + "&x=$(touch " + marker +
                          ")`touch " + marker + "`";
  ASSERT_TRUE(platform_desktop_system().open_default_browser(url));
  // Waiting for the record first matters, because only then has the opener run and the absence of
  // the marker means something.
  EXPECT_EQ(wait_for_record(record), "[" + url + "]\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PosixDefaultBrowser, XdgOpenIsTheFirstExecutableOnPath) {
  TempDir dir;
  const std::string record = dir.file("opened.txt");
  const std::string not_executable = dir.file("first");
  std::filesystem::create_directories(not_executable);
  // Mode 0644 lacks the execute bit, so the search has to pass over this file; if it ran, the
  // record would hold "wrong".
  write_file(not_executable + "/xdg-open", "#!/bin/sh\necho wrong >> '" + record + "'\n", 0644);
  const std::string a_folder = dir.file("second");
  std::filesystem::create_directories(a_folder + "/xdg-open");  // a folder, not a program
  EnvOverride env;
  env.set("DISPLAY", ":99");

  // Neither entry holds a program that can be run, so the call has to report failure instead of
  // starting something.
  env.set("PATH", not_executable + ":" + a_folder);
  EXPECT_FALSE(platform_desktop_system().open_default_browser("http://127.0.0.1:5000/"));
  EXPECT_FALSE(std::filesystem::exists(record));

  // The double colon makes an empty entry, which must not end the search. The script still runs
  // without the system folders on PATH, since it names /bin/sh in full and uses only commands
  // built into the shell.
  env.set("PATH", not_executable + "::" + a_folder + ":" + fake_opener(dir.file("third"), record));
  ASSERT_TRUE(platform_desktop_system().open_default_browser("http://127.0.0.1:5000/"));
  EXPECT_EQ(wait_for_record(record), "[http://127.0.0.1:5000/]\n");
}

TEST(PosixDesktop, ManagesNoWindowsAndFindsNoBrowserToStartItself) {
  TempDir dir;
  EnvOverride env;
  env.set("PROGRAMFILES", dir.path());
  // Backslashes are ordinary characters in Linux names, so this makes one file with a long name
  // and no folders.
  write_file(dir.file("Microsoft\\Edge\\Application\\msedge.exe"), "", 0755);
  // Uses the real platform system, so the calls below show how Desktop behaves when
  // manages_windows is false.
  Desktop d(platform_desktop_system());
  EXPECT_FALSE(platform_desktop_system().manages_windows());
  EXPECT_EQ(d.find_browser_exe(), std::nullopt);
  EXPECT_EQ(d.console_window(), 0u);
  EXPECT_FALSE(d.minimize_console());
  EXPECT_FALSE(d.maximize_app_window());
  EXPECT_FALSE(d.keep_maximized());
}

}  // namespace
}  // namespace pellora
