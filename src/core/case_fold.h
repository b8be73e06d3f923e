// Case-insensitive text search: Unicode case folding one code point at a time, and a substring
// match with SQL LIKE's wildcards over folded text. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace pellora {

// UTF-8 text case-folded by Unicode's full folding of each code point, with no regard to its
// neighbours, so the fold of a text holds the fold of every piece of it: a search that folds
// both the query and the text this way finds "ŁÓDŹ" by "łódź" and by "ŁóDź", "STRASSE" by
// "straße", "ΟΔΟΣ" by "οδος". For ASCII this is lower case. Bytes that do not form UTF-8 are
// kept as they are.
std::string fold_case(std::string_view text);
// The same, appended to `out` (which keeps its capacity from call to call).
void fold_case_into(std::string_view text, std::string& out);

// Whether `text` holds `pattern` somewhere, where "%" in the pattern stands for any run of
// characters and "_" for exactly one character (the wildcards of SQL LIKE), and every other
// byte, NUL included, stands for itself. Compares bytes exactly: fold both sides first.
bool like_contains(std::string_view text, std::string_view pattern);

}  // namespace pellora
