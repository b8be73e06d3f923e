// Case-insensitive search inside SQL: the function fold_contains folds each text it is given the
// way fold_case (core/case_fold.h) folds a query, so the two sides always agree, beyond ASCII
// too. Registered per connection; the function itself is pure and safe on any thread.
//
//   register_fold_contains(conn);
//   conn.query("SELECT id FROM t WHERE fold_contains(?1, a, b)", fold_case(query));
#pragma once

#include "storage/db.h"

namespace pellora {

// Makes fold_contains(pattern, text, ...) known to this connection: 1 when one of the texts,
// folded, holds the pattern (like_contains: "%" and "_" are wildcards, every other character,
// NUL included, stands for itself), else 0. NULL texts hold nothing; a NULL pattern matches
// nothing. Throws DbError when SQLite refuses the registration.
void register_fold_contains(Db& conn);

}  // namespace pellora
