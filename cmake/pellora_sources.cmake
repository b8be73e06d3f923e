# The program's library sources and the libraries they use, shared by the program's build and
# the fuzz build (tests/fuzz), so that both always compile and link the same way.
#
#   include(<root>/cmake/pellora_sources.cmake)
#   pellora_sources(<root> SOURCES)          -> every src/**/*.cpp of this platform but main.cpp
#   pellora_use_dependencies(<target>)       -> include directories and libraries, PUBLIC
#   pellora_copy_duckdb(<target>)            -> DuckDB's library beside the executable

find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# gzip: unpacking a downloaded place index.
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
if(WIN32)
  # GNU libiconv for the page reader's charsets (the C library has iconv on Linux).
  pkg_check_modules(ICONV REQUIRED IMPORTED_TARGET iconv)
  # The cross-build loads its mail libraries on first use; a native build (no prefix of ours)
  # imports them as usual.
  if(PELLORA_WIN_PREFIX)
    include(${CMAKE_CURRENT_LIST_DIR}/win32_delay_load.cmake)
    pellora_delay_import_libs(PELLORA_DELAY_IMPORT_LIBS)
  endif()
else()
  # Random bytes and the AES key file on Linux; Windows uses its own system calls instead.
  find_package(OpenSSL REQUIRED)
  # International domain names (src/core/idn_posix.cpp); Windows has its own IDN functions.
  pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
endif()
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

function(pellora_sources root out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/src/app/main\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX ".*_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX ".*_win32\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

set(PELLORA_DUCKDB_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/duckdb)
if(WIN32)
  set(PELLORA_DUCKDB_LIBRARY ${PELLORA_DUCKDB_DIR}/duckdb.dll)
else()
  set(PELLORA_DUCKDB_LIBRARY ${PELLORA_DUCKDB_DIR}/libduckdb.so)
endif()

function(pellora_use_dependencies target)
  # DuckDB: the header only; the library is opened on first use (src/discovery/duckdb_engine.cpp)
  # from the program's own folder, where pellora_copy_duckdb puts it.
  target_include_directories(${target} SYSTEM PUBLIC ${PELLORA_DUCKDB_DIR})
  # libcurl: headers only; the library is opened on first use (src/core/curl_on_demand.cpp).
  target_include_directories(${target} SYSTEM PUBLIC ${CURL_INCLUDE_DIRS})
  if(WIN32)
    # Ahead of the ordinary import libraries, so that their functions resolve to the delayed
    # imports (cmake/win32_delay_load.cmake); the start checks that the late DLLs are there.
    target_link_libraries(${target} PUBLIC ${PELLORA_DELAY_IMPORT_LIBS})
    list(JOIN PELLORA_LATE_DLLS "," late_dlls)
    target_compile_definitions(${target} PRIVATE "PELLORA_LATE_DLLS=\"${late_dlls}\"")
  endif()
  target_link_libraries(${target} PUBLIC
    PkgConfig::SQLITE3 PkgConfig::GLIB PkgConfig::GMIME
    PkgConfig::PCRE2 PkgConfig::PUGIXML PkgConfig::UTF8PROC PkgConfig::ZLIB_PC
    nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
  if(NOT WIN32)
    target_link_libraries(${target} PUBLIC OpenSSL::SSL OpenSSL::Crypto PkgConfig::IDN2)
  else()
    # normaliz: IdnToAscii and IdnToUnicode (src/core/idn_win32.cpp).
    target_link_libraries(${target} PUBLIC PkgConfig::ICONV ws2_32 crypt32 dnsapi user32 shell32
                          normaliz)
    # The curl functions are our own forwarders, not imports from the library's DLL.
    target_compile_definitions(${target} PUBLIC CURL_STATICLIB)
  endif()
endfunction()

# Puts DuckDB's shared library beside `target`'s executable after each build, when scripts/setup
# has fetched it (without it discovery says that the component is missing).
function(pellora_copy_duckdb target)
  if(EXISTS ${PELLORA_DUCKDB_LIBRARY})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PELLORA_DUCKDB_LIBRARY} $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
