// The backup routes: list, make a copy on request, restore (refused while a campaign runs).
// They sit above storage because they check the run state and write the campaign log.
#pragma once

#include "core/http.h"

namespace pellora {

Reply api_backups(const Request& req);
Reply api_backup_create(const Request& req);
Reply api_backup_restore(const Request& req);

}  // namespace pellora
