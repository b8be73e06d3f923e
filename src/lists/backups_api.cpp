/*
 * Turns the results of the storage backup calls into replies; creating and restoring also write a
 * log entry, but only once the storage call has succeeded.
 */
#include "lists/backups_api.h"

#include <mutex>

#include "common/messages.h"
#include "common/state.h"
#include "core/paths.h"
#include "core/utf8_path.h"
#include "storage/backups.h"
#include "storage/db.h"

namespace pellora {

Reply api_backups(const Request&) {
  return Reply::json_reply({{"backups", backups_json(list_backups())},
                            {"dir", locations().BACKUP_DIR},
                            {"keep", BACKUP_KEEP}});
}

Reply api_backup_create(const Request&) {
  auto path = backup_db("reczna", true);
  if (!path) return err_reply("backup_failed");
  std::string name = utf8_file_name(path_from_utf8(*path));
  log_t("backup_made", name);
  // Listed again after the copy is made, so the reply reflects it without a second request.
  return Reply::ok({{"name", name}, {"backups", backups_json(list_backups())}});
}

Reply api_backup_restore(const Request& req) {
  json body = json_body(req);
  // A missing or non-text name becomes "" and is left to restore_backup to judge.
  std::string name = body.contains("name") && body["name"].is_string() ? body["name"] : "";
  bool running;
  {
    std::lock_guard<std::mutex> lock(_state_lock);
    running = STATE.running;
  }
  if (running) return err_reply("stop_campaign_first");
  RestoreResult r = restore_backup(name);
  // r.text has two meanings: the error message on failure, the restored backup's name on success.
  if (!r.ok)
    return r.code.empty() ? Reply::error(r.text)
                          : Reply::json_reply(coded_failure(r.text, r.code, r.params), 400);
  log_t("backup_restored", r.text);
  return Reply::ok({{"name", r.text}});
}

}  // namespace pellora
