#include "storage/shared_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/temp_dir.h"

namespace pellora {
namespace {

class SharedReaderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string path = dir.file("a.db");
  SharedReader<long long> reader;
  int loads = 0;
  long long count() {
    return *reader.get(path, [this](Db& conn) {
      ++loads;
      return conn.scalar("SELECT COUNT(*) FROM t");
    });
  }
  void SetUp() override { Db(path).exec("CREATE TABLE t(x)"); }
};

TEST_F(SharedReaderTest, LoadsAgainOnlyWhenTheFileChanged) {
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(loads, 1);  // nothing changed: the cached result
  Db(path).exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(loads, 2);
  {
    // A transaction that is rolled back changes nothing.
    Db other(path);
    other.exec("BEGIN; INSERT INTO t VALUES (2); ROLLBACK");
  }
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(loads, 2);
}

// Windows refuses to rename over or remove a file that a connection holds open, so a database
// cannot be swapped or taken away under a running reader there: these cases exist on POSIX only.
#ifndef _WIN32
TEST_F(SharedReaderTest, SeesAFileReplacedAtThePath) {
  EXPECT_EQ(count(), 0);
  std::string other = dir.file("b.db");
  {
    Db b(other);
    b.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  }
  std::filesystem::rename(other, path);
  EXPECT_EQ(count(), 3);
}

TEST_F(SharedReaderTest, AnUnreadableFileThrowsAndIsReadAgainOnceRepaired) {
  EXPECT_EQ(count(), 0);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file should be
  EXPECT_THROW(count(), DbError);
  EXPECT_THROW(count(), DbError);
  std::filesystem::remove(path);
  Db(path).exec("CREATE TABLE t(x); INSERT INTO t VALUES (7)");
  EXPECT_EQ(count(), 1);
}
#endif

TEST_F(SharedReaderTest, AnotherPathIsAnotherFile) {
  EXPECT_EQ(count(), 0);
  path = dir.file("c.db");
  Db(path).exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace pellora
