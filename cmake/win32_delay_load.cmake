# Windows only: import libraries that load their DLL on the first call into it instead of at start.
#
# Under Wine every DLL mapped at start costs a round trip to its server, and a few cost far more:
# user32 (with gdi32) sets up its windowing side, GLib pulls in user32, ole32 and shell32, and
# GIO's DLL starts a thread at load that lists the installed applications and boots a desktop
# process. None of that is needed for the first reply; all of it is needed later (mail, the
# window, the message box, DNS, DPAPI).
#
#   pellora_delay_import_libs(<out-var>)  -> the delay-import libraries, to be linked ahead of the
#                                            ordinary import libraries of the same DLLs
#   PELLORA_LATE_DLLS                     -> the program's own DLLs (not Windows') that are then
#                                            loaded late, with every DLL of the prefix they need,
#                                            as a CMake list
#
# The system DLLs' export lists are read from the toolchain's own import libraries; those of the
# program's own DLLs from the DLLs in the prefix. Only functions are delayed: an exported object
# cannot be reached through a delay thunk, and a use of one still imports its DLL at start.

set(_pellora_host x86_64-w64-mingw32)
find_program(PELLORA_DLLTOOL NAMES ${_pellora_host}-dlltool REQUIRED)
find_program(PELLORA_NM NAMES ${_pellora_host}-nm REQUIRED)
find_program(PELLORA_OBJDUMP NAMES ${_pellora_host}-objdump REQUIRED)
find_program(PELLORA_GENDEF NAMES gendef REQUIRED)

# Windows' DLLs that are used only after start-up.
set(_pellora_late_system_dlls user32 shell32 crypt32 dnsapi)
# The program's own DLLs that it calls only when mail is read or written, or for text outside
# ASCII; each brings the rest of GLib (GIO, GModule, libffi, zlib) with it. PCRE2 (news pages,
# mail bodies), libiconv (a web page's charset) and zlib (a compressed download) are first
# needed long after the first reply too.
set(_pellora_late_own_dlls libglib-2.0-0.dll libgobject-2.0-0.dll libgmime-3.0-0.dll
    libpcre2-8-0.dll libiconv-2.dll zlib1.dll)

set(_pellora_delay_dir ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${_pellora_delay_dir})

# Writes <dir>/<name>.def with the functions `exports` lists, and builds the delay library.
function(_pellora_delay_lib name dll exports out)
  list(JOIN exports "\n" body)
  set(def ${_pellora_delay_dir}/${name}.def)
  file(WRITE ${def} "LIBRARY \"${dll}\"\nEXPORTS\n${body}\n")
  set(lib ${_pellora_delay_dir}/lib${name}.delay.a)
  execute_process(
    COMMAND ${PELLORA_DLLTOOL} --input-def ${def} --output-delaylib ${lib} --dllname ${dll}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the delay library of ${dll}: ${err}")
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# The DLLs of the prefix that `dll` imports (directly), as file names.
function(_pellora_prefix_imports dll out)
  execute_process(COMMAND ${PELLORA_OBJDUMP} -p ${PELLORA_WIN_PREFIX}/bin/${dll}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${PELLORA_WIN_PREFIX}/bin/${dll}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "DLL Name: ([^\n]+)" "\\1" name "${line}")
    string(STRIP "${name}" name)
    if(EXISTS ${PELLORA_WIN_PREFIX}/bin/${name})
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(pellora_delay_import_libs out)
  set(libs)
  foreach(sys IN LISTS _pellora_late_system_dlls)
    set(implib /usr/${_pellora_host}/lib/lib${sys}.a)
    if(NOT EXISTS ${implib})
      message(FATAL_ERROR "no import library ${implib}")
    endif()
    execute_process(COMMAND ${PELLORA_NM} -g --defined-only ${implib} OUTPUT_VARIABLE syms
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm could not read ${implib}")
    endif()
    # A function has both its thunk (T name) and its import slot (I __imp_name).
    string(REGEX MATCHALL "\n[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "\n${syms}")
    set(functions)
    foreach(t IN LISTS thunks)
      string(REGEX REPLACE ".* T " "" fn "${t}")
      list(APPEND functions ${fn})
    endforeach()
    list(REMOVE_DUPLICATES functions)
    _pellora_delay_lib(${sys} ${sys}.dll "${functions}" lib)
    list(APPEND libs ${lib})
  endforeach()

  set(late ${_pellora_late_own_dlls})
  foreach(dll IN LISTS _pellora_late_own_dlls)
    set(path ${PELLORA_WIN_PREFIX}/bin/${dll})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "no ${path} (scripts/setup_windows)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    execute_process(COMMAND ${PELLORA_GENDEF} - ${path} OUTPUT_VARIABLE def
                    ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gendef could not read ${path}")
    endif()
    string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_]*[^\n]*" entries "${def}")
    set(functions)
    foreach(e IN LISTS entries)
      string(STRIP "${e}" e)
      if(e MATCHES " DATA$" OR e MATCHES "^(LIBRARY|EXPORTS)")
        continue()
      endif()
      string(REGEX REPLACE "[ @].*" "" fn "${e}")
      list(APPEND functions ${fn})
    endforeach()
    string(REGEX REPLACE "\\.dll$" "" name ${dll})
    _pellora_delay_lib(${name} ${dll} "${functions}" lib)
    list(APPEND libs ${lib})
  endforeach()

  # Everything the late DLLs bring with them from the prefix, followed to the end.
  set(queue ${_pellora_late_own_dlls})
  while(queue)
    list(POP_FRONT queue dll)
    _pellora_prefix_imports(${dll} deps)
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST late)
        list(APPEND late ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(PELLORA_LATE_DLLS "${late}" PARENT_SCOPE)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
