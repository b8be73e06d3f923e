#include "storage/text_search.h"

#include <string>
#include <string_view>

#include "core/case_fold.h"

namespace pellora {

namespace {

std::string_view text_of(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  // The length, not the terminator: a text may hold NUL characters.
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void fold_contains(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // Stays valid through the call: only other values are read below.
  const std::string_view pattern = text_of(argv[0]);
  // One buffer per thread keeps a search over many rows free of allocations.
  thread_local std::string folded;
  for (int i = 1; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
    folded.clear();
    fold_case_into(text_of(argv[i]), folded);
    if (like_contains(folded, pattern)) {
      sqlite3_result_int(ctx, 1);
      return;
    }
  }
  sqlite3_result_int(ctx, 0);
}

}  // namespace

void register_fold_contains(Db& conn) {
  const int rc = sqlite3_create_function_v2(conn.raw(), "fold_contains", -1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, fold_contains, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw DbError("cannot register fold_contains", rc);
}

}  // namespace pellora
