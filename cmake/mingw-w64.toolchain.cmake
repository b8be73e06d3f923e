# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the -posix compilers, whose C++
# library has std::thread), against the libraries scripts/setup_windows builds into
# PELLORA_WIN_PREFIX (default <root>/third_party/win64).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.toolchain.cmake
#
# Programs built with it need no mingw runtime DLL: libgcc, libstdc++ and winpthread are linked
# in statically. Tests and try-runs run under Wine through scripts/win/wine-run.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_pellora_host x86_64-w64-mingw32)
get_filename_component(_pellora_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The prefix: cache variable, else environment, else the default folder. Try-compile projects
# re-read this file without the cache, so the choice is also passed on through the environment.
if(NOT PELLORA_WIN_PREFIX)
  if(DEFINED ENV{PELLORA_WIN_PREFIX} AND NOT "$ENV{PELLORA_WIN_PREFIX}" STREQUAL "")
    set(PELLORA_WIN_PREFIX "$ENV{PELLORA_WIN_PREFIX}")
  else()
    set(PELLORA_WIN_PREFIX "${_pellora_root}/third_party/win64")
  endif()
endif()
get_filename_component(PELLORA_WIN_PREFIX "${PELLORA_WIN_PREFIX}" ABSOLUTE)
set(PELLORA_WIN_PREFIX "${PELLORA_WIN_PREFIX}" CACHE PATH
    "Prefix holding the Windows builds of Pellora's libraries (scripts/setup_windows)")
set(ENV{PELLORA_WIN_PREFIX} "${PELLORA_WIN_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLORA_WIN_PREFIX)
if(NOT EXISTS "${PELLORA_WIN_PREFIX}/lib/pkgconfig")
  message(WARNING "No Windows libraries in ${PELLORA_WIN_PREFIX}: run scripts/setup_windows")
endif()

set(CMAKE_C_COMPILER ${_pellora_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pellora_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_pellora_host}-windres)
set(CMAKE_AR ${_pellora_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_pellora_host}-ranlib CACHE FILEPATH "")

# Look for libraries, headers and packages only in the prefix and the mingw sysroot; programs
# (code generators, Wine) are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${PELLORA_WIN_PREFIX}" /usr/${_pellora_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files and nothing else: no Linux library may leak into the
# link. The wrapper sets the same search path for anyone calling it outside CMake.
set(PKG_CONFIG_EXECUTABLE "${_pellora_root}/scripts/win/pkg-config" CACHE FILEPATH
    "pkg-config limited to the Windows prefix")
set(ENV{PKG_CONFIG_LIBDIR} "${PELLORA_WIN_PREFIX}/lib/pkgconfig:${PELLORA_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Static mingw runtime. winpthread is taken whole from its static archive, first on the line, so
# that the C++ library's later references to it cannot be resolved through the DLL's import
# library instead.
set(_pellora_static_runtime
    "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_pellora_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_pellora_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_pellora_static_runtime}")

# Try-runs and tests run under Wine, with the prefix's DLLs on the search path.
find_program(PELLORA_WINE NAMES wine wine64 NO_CMAKE_FIND_ROOT_PATH)
if(PELLORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "PELLORA_WIN_PREFIX=${PELLORA_WIN_PREFIX}" "${_pellora_root}/scripts/win/wine-run")
else()
  message(WARNING "wine is not on PATH: Windows tests cannot run here (scripts/setup_windows installs it)")
endif()
