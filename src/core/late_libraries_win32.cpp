// The late DLLs of the Windows build: their names come from the build (PELLORA_LATE_DLLS), and a
// failed delayed load reaches the program through the delay-load helper's failure hook. Compiled
// only in Windows builds.
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/late_libraries.h"
#include "core/windows_headers.h"
// After the system headers, whose types it uses.
#include <delayimp.h>

#ifndef PELLORA_LATE_DLLS
#define PELLORA_LATE_DLLS ""
#endif

namespace pellora {

namespace {

std::function<void(const std::string&)>& failure_report() {
  static std::function<void(const std::string&)> report;
  return report;
}

// Called by the delay-load helper instead of raising its exception: the program cannot go on
// without the library, so it says which one and ends. One thread reports; others wait for it.
FARPROC WINAPI on_delay_failure(unsigned notify, PDelayLoadInfo info) {
  static std::mutex once;
  std::lock_guard<std::mutex> lock(once);
  const std::string dll = info && info->szDll ? info->szDll : "?";
  std::string message;
  if (notify == dliFailGetProc) {
    std::string fn = "?";
    if (info->dlp.fImportByName && info->dlp.szProcName) fn = info->dlp.szProcName;
    message = "Plik " + dll + " w folderze programu jest w innej wersji niz potrzebna (brak " +
              fn + "). Rozpakuj ponownie cale archiwum Pellora.";
  } else {
    message = "Nie mozna wczytac pliku " + dll + " (blad " + std::to_string(info->dwLastError) +
              "). Rozpakuj ponownie cale archiwum Pellora do jednego folderu.";
  }
  try {
    if (failure_report()) failure_report()(message);
  } catch (...) {
  }
  std::_Exit(3);
}

}  // namespace

std::vector<std::string> late_libraries() { return split_library_list(PELLORA_LATE_DLLS); }

void on_late_library_failure(std::function<void(const std::string& message)> report) {
  failure_report() = std::move(report);
  __pfnDliFailureHook2 = on_delay_failure;
}

}  // namespace pellora
