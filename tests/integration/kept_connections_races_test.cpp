// Connections kept open between uses, closed from another thread at the end of the program:
// readers on several threads keep getting right answers while they are closed under them, and
// with kept connections open the end still takes the file out of write-ahead-log mode.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "harness/db_fixture.h"
#include "storage/db.h"
#include "storage/kept_db.h"
#include "storage/schema.h"

namespace pellora {
namespace {

class KeptConnections : public test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Db conn = db();
    for (int i = 0; i < 7; ++i)
      conn.exec("INSERT INTO lists(name, market, created) VALUES ('lista " + std::to_string(i) +
                "', 'PL', '2026-12-01')");
  }
};

TEST_F(KeptConnections, ReadersGoOnWhileTheirConnectionsAreClosedUnderThem) {
  constexpr int kReaders = 4;
  constexpr int kReads = 400;
  std::atomic<int> done{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      KeptConnection kept;
      for (int i = 0; i < kReads; ++i) {
        auto here = kept.use();
        // Two statements under one use: a close must not fall between them.
        long long a = here.db.scalar("SELECT COUNT(*) FROM lists");
        long long b = here.db.scalar("SELECT COUNT(*) FROM lists WHERE market = 'PL'");
        if (a != 7 || b != 7) ++wrong;
      }
      ++done;
    });
  }
  int closed = 0;
  while (done.load() < kReaders) closed += close_kept_connections();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(closed, 0) << "the closer never found a kept connection";
}

TEST_F(KeptConnections, TheEndLeavesOneWholeFileWithReadersKept) {
  const std::string path = locations().DB_PATH;
  {
    Db conn = db();
    ASSERT_EQ(conn.query_one("PRAGMA journal_mode")->at("journal_mode"), "wal");
  }
  KeptConnection here_kept;
  std::thread other([] {
    KeptConnection kept;
    auto g = kept.use();
    EXPECT_EQ(g.db.scalar("SELECT COUNT(*) FROM lists"), 7);
    // The thread ends without closing: its connection goes with it, as a worker's does.
  });
  other.join();
  EXPECT_EQ(here_kept.use().db.scalar("SELECT COUNT(*) FROM lists"), 7);

  close_db_file();

  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
  // The file alone holds everything, and stays in the log's mode for the next start.
  const std::string moved = path + "-moved.db";
  std::filesystem::copy_file(path, moved);
  {
    Db copy(moved);
    EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM lists"), 7);
    EXPECT_EQ(copy.query_one("PRAGMA journal_mode")->at("journal_mode"), "wal");
  }
  // The kept connection opens again at its next use and reads the same rows.
  EXPECT_EQ(here_kept.use().db.scalar("SELECT COUNT(*) FROM lists"), 7);
}

}  // namespace
}  // namespace pellora
