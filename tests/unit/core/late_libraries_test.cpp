// The start's check of the libraries loaded on first use: the list the build hands over is read
// back name by name, and the first one missing from the program's folder is the one reported.
#include "core/late_libraries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/paths.h"
#include "core/utf8_path.h"
#include "harness/temp_dir.h"

namespace pellora {
namespace {

TEST(LateLibrariesTest, TheBuildsListIsReadNameByName) {
  struct Case {
    std::string list;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {"libglib-2.0-0.dll", {"libglib-2.0-0.dll"}},
      {"a.dll,b.dll,c.dll", {"a.dll", "b.dll", "c.dll"}},
      {" a.dll ,\tb.dll", {"a.dll", "b.dll"}},
      {"a.dll,,b.dll,", {"a.dll", "b.dll"}},
      {",", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_library_list(c.list), c.names) << c.list;
}

TEST(LateLibrariesTest, TheFirstLibraryMissingFromTheFolderIsNamed) {
  test::TempDir dir;
  for (const char* name : {"present-one.dll", "present-two.dll"})
    std::ofstream(path_from_utf8(path_join(dir.path(), name)), std::ios::binary) << "x";
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> missing;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"present-one.dll", "present-two.dll"}, std::nullopt},
      {{"absent.dll"}, "absent.dll"},
      {{"present-one.dll", "absent.dll", "also-absent.dll"}, "absent.dll"},
      {{"also-absent.dll", "present-two.dll", "absent.dll"}, "also-absent.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_missing_library(dir.path(), c.names, file_exists), c.missing)
        << (c.names.empty() ? "(none)" : c.names.front());
  }
  // The names are looked for in the folder given, not in the current one.
  std::vector<std::string> seen;
  first_missing_library(dir.path(), {"x.dll"}, [&](const std::string& p) {
    seen.push_back(p);
    return true;
  });
  EXPECT_EQ(seen, std::vector<std::string>{path_join(dir.path(), "x.dll")});
}

TEST(LateLibrariesTest, TheLateLibrariesAreThoseTheMailPartsBringWithThem) {
  const std::vector<std::string> late = late_libraries();
  const std::set<std::string> names(late.begin(), late.end());
  EXPECT_EQ(names.size(), late.size()) << "a library is listed twice";
#ifdef _WIN32
  // GMime and GLib themselves, and what they load in turn from the program's folder.
  for (const char* dll : {"libglib-2.0-0.dll", "libgobject-2.0-0.dll", "libgmime-3.0-0.dll",
                          "libgio-2.0-0.dll", "libgmodule-2.0-0.dll", "libffi-8.dll"})
    EXPECT_TRUE(names.count(dll)) << dll;
  for (const std::string& dll : late) {
    EXPECT_EQ(dll.find_first_of("/\\"), std::string::npos) << dll;
    EXPECT_TRUE(dll.size() > 4 && dll.compare(dll.size() - 4, 4, ".dll") == 0) << dll;
  }
#else
  EXPECT_TRUE(late.empty());
#endif
}

}  // namespace
}  // namespace pellora
