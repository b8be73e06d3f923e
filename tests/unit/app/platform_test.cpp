// What each platform's layer must get right where the system meets the program: names and
// values with letters beyond ASCII, the program's own location, and a port held by another
// listener. The same cases run in the Linux build and, under Wine, in the Windows build.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/net_socket.h"
#include "app/startup.h"
#include "core/paths.h"
#include "core/utf8_path.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"

namespace pellora {
namespace {

TEST(PlatformTest, EnvironmentValuesKeepEveryLetter) {
  const std::string values[] = {"C:\\Users\\Łukasz Żółkiewski\\AppData\\Roaming", "Müller",
                                "ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ", "鍵-ключ"};
  for (const std::string& v : values) {
    test::set_env("PELLORA_TEST_VALUE", v);
    EXPECT_EQ(process_env()("PELLORA_TEST_VALUE"), v);
  }
  test::set_env("PELLORA_TEST_VALUE", std::nullopt);
  EXPECT_EQ(process_env()("PELLORA_TEST_VALUE"), std::nullopt);
}

TEST(PlatformTest, FoldersWithPolishNamesHoldTheDatabaseAndItsFiles) {
  test::TempDir dir;
  const std::string home = path_join(dir.path(), "Łukasz Żółkiewski");
  ASSERT_TRUE(std::filesystem::create_directories(path_from_utf8(home)));
  Locations loc = compute_locations(path_join(home, "pellora.exe"), process_env());
  EXPECT_EQ(loc.HERE, home);
  EXPECT_EQ(loc.DB_PATH, path_join(home, "pellora.db"));
  // Every location is usable as the system names it: a file made there is found by name.
  for (const std::string& p : {loc.LOG_PATH, loc.SHORTCUT_PATH}) {
    std::FILE* f = open_file_utf8(p, "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(file_exists(p)) << p;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(path_from_utf8(home), ec);
  ASSERT_FALSE(ec);
  bool seen_log = false;
  for (const auto& entry : it) seen_log |= utf8_from_path(entry.path().filename()) == "pellora.log";
  EXPECT_TRUE(seen_log);
}

TEST(PlatformTest, ExecutablePathNamesThisProgram) {
  std::string exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(file_exists(exe)) << exe;
  std::string name = utf8_from_path(path_from_utf8(exe).filename());
  EXPECT_TRUE(name == "pellora_unit" || name == "pellora_unit.exe") << exe;
}

TEST(PlatformTest, ASecondListenerOnAPortIsRefusedWithThePortTakenText) {
  int port = 0;
  std::string error;
  SocketHandle first = net_listen("127.0.0.1", 0, 8, port, error);
  ASSERT_NE(first, kNoSocket) << error;
  int again = 0;
  std::string taken;
  SocketHandle second = net_listen("127.0.0.1", port, 8, again, taken);
  EXPECT_EQ(second, kNoSocket);
  if (second != kNoSocket) net_close(second);
  EXPECT_TRUE(is_port_taken(taken)) << taken;
  net_close(first);
  // Once the first is closed, the port is free again at once (no wait for old connections).
  SocketHandle third = net_listen("127.0.0.1", port, 8, again, error);
  EXPECT_NE(third, kNoSocket) << error;
  if (third != kNoSocket) net_close(third);
}

}  // namespace
}  // namespace pellora
