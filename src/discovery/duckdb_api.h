// The DuckDB C functions the program calls, bound at run time from the shared library (see
// duckdb_engine.cpp). For use inside discovery only. The table is filled once and then read-only.
#pragma once

#include <string>

#include "duckdb.h"

namespace pellora {

#define PELLORA_DUCK_FUNCTIONS(X)            \
  X(duckdb_open)                             \
  X(duckdb_close)                            \
  X(duckdb_connect)                          \
  X(duckdb_disconnect)                       \
  X(duckdb_query)                            \
  X(duckdb_destroy_result)                   \
  X(duckdb_result_error)                     \
  X(duckdb_result_error_type)                \
  X(duckdb_column_count)                     \
  X(duckdb_column_name)                      \
  X(duckdb_column_type)                      \
  X(duckdb_fetch_chunk)                      \
  X(duckdb_data_chunk_get_size)              \
  X(duckdb_data_chunk_get_vector)            \
  X(duckdb_data_chunk_get_column_count)      \
  X(duckdb_destroy_data_chunk)               \
  X(duckdb_vector_get_data)                  \
  X(duckdb_vector_get_validity)              \
  X(duckdb_vector_ensure_validity_writable)  \
  X(duckdb_vector_assign_string_element_len) \
  X(duckdb_validity_set_row_invalid)         \
  X(duckdb_prepare)                          \
  X(duckdb_prepare_error)                    \
  X(duckdb_destroy_prepare)                  \
  X(duckdb_prepared_statement_type)          \
  X(duckdb_prepared_statement_column_count)  \
  X(duckdb_prepared_statement_column_name)   \
  X(duckdb_prepared_statement_column_type)   \
  X(duckdb_bind_parameter_index)             \
  X(duckdb_bind_value)                       \
  X(duckdb_execute_prepared)                 \
  X(duckdb_create_varchar_length)            \
  X(duckdb_create_int64)                     \
  X(duckdb_create_double)                    \
  X(duckdb_create_blob)                      \
  X(duckdb_create_null_value)                \
  X(duckdb_create_list_value)                \
  X(duckdb_destroy_value)                    \
  X(duckdb_create_logical_type)              \
  X(duckdb_destroy_logical_type)             \
  X(duckdb_create_scalar_function)           \
  X(duckdb_destroy_scalar_function)          \
  X(duckdb_scalar_function_set_name)         \
  X(duckdb_scalar_function_add_parameter)    \
  X(duckdb_scalar_function_set_return_type)  \
  X(duckdb_scalar_function_set_function)     \
  X(duckdb_scalar_function_set_extra_info)   \
  X(duckdb_scalar_function_get_extra_info)   \
  X(duckdb_scalar_function_set_error)        \
  X(duckdb_register_scalar_function)         \
  X(duckdb_free)                             \
  X(duckdb_library_version)

struct DuckApi {
#define PELLORA_DUCK_MEMBER(name) decltype(&::name) name = nullptr;
  PELLORA_DUCK_FUNCTIONS(PELLORA_DUCK_MEMBER)
#undef PELLORA_DUCK_MEMBER
};

// The bound functions, loading the library on the first call; null when it cannot be loaded or
// lacks a function (`why`, may be null, then receives the reason).
const DuckApi* duck_api(std::string* why = nullptr);

// A VARCHAR/BLOB cell's bytes.
inline std::string duck_string(const duckdb_string_t& s) {
  uint32_t len = s.value.inlined.length;
  if (len <= 12) return std::string(s.value.inlined.inlined, len);
  return std::string(s.value.pointer.ptr, len);
}
inline const char* duck_string_data(const duckdb_string_t& s) {
  return s.value.inlined.length <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr;
}

}  // namespace pellora
