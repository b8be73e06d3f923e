// The reopen shortcut file (Otworz_Pellora.url) holding this run's address with its key.
// Called from the main thread and the quit thread; failures are swallowed.
#pragma once

#include <string>

namespace pellora {

// Writes "[InternetShortcut]" and "URL=<app_url>" to SHORTCUT_PATH; false on any failure.
bool write_shortcut();
// Deletes the shortcut file if it exists; failures are ignored.
void drop_shortcut();

}  // namespace pellora
