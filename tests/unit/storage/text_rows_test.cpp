#include "storage/text_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "harness/temp_dir.h"

namespace pellora {
namespace {

using namespace std::string_literals;

class TextRowsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  Db conn{dir.path() + "/t.db"};
  void SetUp() override {
    conn.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT)");
    register_text_rows(conn);
  }
  void insert(RowStream& rows) {
    Stmt st = conn.prepare("INSERT INTO t(a, b, c) SELECT c0, c1, c2 FROM text_rows(?1)");
    bind_text_rows(st, 1, rows);
    st.step();
  }
};

TEST_F(TextRowsTest, RowsArriveInOrderWithTheirExactTexts) {
  std::string with_nul = "a\0b"s;
  RowStream rows(3);
  rows.add({"first", "", "żółć"});
  rows.add({std::string_view(), with_nul, "x,\"y\"\r\n"});
  rows.add({"third", "3", "c"});
  rows.finish();
  insert(rows);
  std::vector<json> got = conn.query(
      "SELECT id, a, b, c, typeof(a) AS ta, typeof(b) AS tb, length(CAST(b AS BLOB)) AS nb "
      "FROM t ORDER BY id");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["a"], "first");
  EXPECT_EQ(got[0]["c"], "żółć");
  // An empty cell, with or without a data pointer, is an empty text and never NULL.
  EXPECT_EQ(got[0]["tb"], "text");
  EXPECT_EQ(got[1]["ta"], "text");
  EXPECT_EQ(got[1]["a"], "");
  EXPECT_EQ(got[1]["nb"], 3);  // the NUL inside stays
  EXPECT_EQ(got[1]["c"], "x,\"y\"\r\n");
  EXPECT_EQ(got[2]["a"], "third");
  EXPECT_LT(got[0]["id"].get<long long>(), got[2]["id"].get<long long>());
}

TEST_F(TextRowsTest, NoRowsInsertNothing) {
  RowStream rows(3);
  rows.finish();
  insert(rows);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(TextRowsTest, MisuseIsRefused) {
  EXPECT_THROW(RowStream(0), std::invalid_argument);
  EXPECT_THROW(RowStream(RowStream::kMaxColumns + 1), std::invalid_argument);
  RowStream rows(2);
  EXPECT_THROW(rows.add({"only one"}), std::invalid_argument);
  // Without its rows the table cannot be read at all.
  EXPECT_THROW(conn.prepare("SELECT c0 FROM text_rows"), DbError);
  // An unbound argument reads as no rows.
  Stmt st = conn.prepare("SELECT c0 FROM text_rows(?1)");
  EXPECT_FALSE(st.step());
}

// Rows made on another thread while the statement runs arrive whole and in order, whatever the
// chunk size (one row, a few, more than there are).
TEST_F(TextRowsTest, StreamedRowsArriveWholeAndInOrder) {
  for (size_t chunk : {1u, 7u, 5000u}) {
    SCOPED_TRACE(chunk);
    conn.exec("DELETE FROM t");
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back("row " + std::to_string(i));
    RowStream stream(3, chunk);
    std::thread maker([&] {
      for (const std::string& t : texts) stream.add({t, "b", std::string_view()});
      stream.finish();
    });
    insert(stream);
    maker.join();
    std::vector<json> got = conn.query("SELECT a, c FROM t ORDER BY id");
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(got[i]["a"], texts[i]);
    EXPECT_EQ(got.back()["c"], "");
  }
}

TEST(RowStream, ChunksTheReaderPassedAreFreedAndAskingForThemAgainIsReported) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back("row " + std::to_string(i));
  RowStream stream(1, 3);
  for (const std::string& t : texts) stream.add({t});
  stream.finish();
  for (size_t r = 0; r < texts.size(); ++r) {
    ASSERT_TRUE(stream.has_row(r));
    EXPECT_EQ(stream.cell(r, 0), texts[r]);
  }
  EXPECT_FALSE(stream.has_row(texts.size()));
  EXPECT_FALSE(stream.reread());
  // Rows of the last chunk are still there; the first chunk is gone.
  EXPECT_TRUE(stream.has_row(9));
  EXPECT_FALSE(stream.has_row(0));
  EXPECT_TRUE(stream.reread());
}

// A statement that fails part-way stops reading, without waiting for rows the maker has not
// made yet; the maker sees the cancellation and ends instead of making rows nobody reads. The
// maker holds back after its first 100 rows until the statement has failed, so the order of the
// two threads is fixed rather than left to the scheduler.
TEST_F(TextRowsTest, StreamReaderThatFailsCancelsTheMaker) {
  conn.exec("CREATE TABLE strict_t(a TEXT CHECK (a <> 'row 50'))");
  std::vector<std::string> texts;
  for (int i = 0; i < 200000; ++i) texts.push_back("row " + std::to_string(i));
  RowStream stream(1, 16);
  std::promise<void> reader_failed;
  std::shared_future<void> failed = reader_failed.get_future().share();
  size_t made = 0;
  std::thread maker([&] {
    for (const std::string& t : texts) {
      if (made == 100) failed.wait();
      if (stream.cancelled()) break;
      stream.add({t});
      ++made;
    }
    stream.finish();
  });
  Stmt st = conn.prepare("INSERT INTO strict_t(a) SELECT c0 FROM text_rows(?1)");
  bind_text_rows(st, 1, stream);
  EXPECT_THROW(st.step(), DbError);
  stream.cancel();
  reader_failed.set_value();
  maker.join();
  EXPECT_EQ(made, 100u);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM strict_t"), 0);
}

// The maker runs at most `max_ahead` chunks ahead of the reader, so a large import holds only a
// few chunks of rows. Before each row is read the test waits until the maker has made every row
// it may make by then; a maker that ran further would show it in the count.
TEST(RowStream, TheMakerWaitsWhileItIsTheMostChunksAheadItMayBe) {
  constexpr size_t kRows = 60, kAhead = 3;
  std::vector<std::string> texts;
  for (size_t i = 0; i < kRows; ++i) texts.push_back("row " + std::to_string(i));
  RowStream stream(1, 1, kAhead);
  std::atomic<size_t> made{0};
  std::thread maker([&] {
    for (const std::string& t : texts) {
      stream.add({t});
      ++made;
    }
    stream.finish();
  });
  for (size_t r = 0; r < kRows; ++r) {
    // Chunks before r - 1 are freed once row r - 1 was asked for.
    const size_t freed = r == 0 ? 0 : r - 1;
    const size_t most = std::min(kRows, freed + kAhead - 1);
    while (made.load() < most) std::this_thread::yield();
    ASSERT_LE(made.load(), most) << "before row " << r;
    ASSERT_TRUE(stream.has_row(r));
    ASSERT_EQ(stream.cell(r, 0), texts[r]);
  }
  EXPECT_FALSE(stream.has_row(kRows));
  maker.join();
}

// A reader that stops early lets a waiting maker go: cancel() ends the wait, and the rest of
// the rows are taken without waiting for a reader that will never come.
TEST(RowStream, CancelReleasesAMakerWaitingForRoom) {
  RowStream stream(1, 1, 2);
  std::atomic<size_t> made{0};
  std::thread maker([&] {
    for (int i = 0; i < 10; ++i) {
      stream.add({"x"});
      ++made;
    }
    stream.finish();
  });
  while (made.load() < 1) std::this_thread::yield();
  stream.cancel();
  maker.join();
  EXPECT_EQ(made.load(), 10u);
}

}  // namespace
}  // namespace pellora
