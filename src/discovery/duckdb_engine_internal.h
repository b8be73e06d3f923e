// Test entry points of the DuckDB loader: which library files it tries, and the error-name rules.
#pragma once

#include <string>
#include <vector>

namespace pellora {

// Forgets the loaded library and makes the next use try `names` instead (empty: the program's
// own list). The library opened before stays mapped. Only while no other thread uses DuckDB.
void _duckdb_use_library(std::vector<std::string> names);

// The type name for a DuckDB error text of the form "<Kind> Error: ..." ("Binder Error: x" ->
// "BinderException"), or "brak kolumny <name>" for a reference to a column the data lacks.
std::string _duck_error_name(const std::string& text, int error_type);

}  // namespace pellora
