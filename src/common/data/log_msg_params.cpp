// LOG_MSG_PARAMS: for each campaign-log text with places, the names by which the page fills
// them, in the order the text's %-places take their arguments.
#include "common/messages.h"

namespace pellora {

const std::map<std::string, std::vector<std::string>, std::less<>>& LOG_MSG_PARAMS() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> kNames = {
      {"backup_made", {"name"}},
      {"backup_restored", {"name"}},
      {"test_sent", {"address", "account"}},
      {"bounced_n", {"n"}},
      {"replies_n", {"n"}},
      {"soft_bounced_n", {"n"}},
      {"ai_ok", {"provider", "chars", "seconds", "note"}},
      {"ai_fallback", {"reason"}},
      {"sent", {"company", "email", "account"}},
      {"send_error", {"email", "reason"}},
      {"delivery_journaled", {"email", "reason"}},
      {"delivery_unrecorded", {"email", "reason", "journal_reason"}},
      {"held", {"reason"}},
      {"unsubbed_n", {"n"}},
      {"sched_error", {"reason"}},
      {"auto_pause", {"n", "minutes"}},
      {"not_resumed_optin", {"name", "market"}},
      {"auto_resumed", {"name", "n"}},
      {"list_imported", {"name", "n"}},
      {"bounce_guard_stop", {"reason"}},
      {"verify_done", {"good", "risky", "bad"}},
      {"verify_dropped", {"n"}},
      {"start_optin_override", {"name", "market"}},
      {"start_campaign", {"name", "market"}},
      {"skipped", {"name"}},
      {"page_read", {"site", "chars"}},
      {"page_failed", {"site", "reason"}},
      {"dup_skipped", {"email"}},
      {"attempt_confirmed", {"email"}},
      {"attempt_not_sent", {"email"}},
      {"recovered_stuck", {"n"}},
      {"forgot_contact", {"email", "n"}},
      {"purged_bodies", {"n", "days"}},
      {"send_bounced", {"email", "reason"}},
      {"send_soft", {"email", "reason", "minutes", "n", "max"}},
      {"send_unconfirmed", {"email", "reason"}},
      {"account_held", {"account", "reason", "minutes"}},
      {"account_wait", {"account", "reason"}},
      {"history_write_failed", {"reason"}},
      {"retry_wait", {"time"}},
      {"recovered_unconfirmed", {"n"}},
      {"recovered_requeued", {"n"}},
      {"send_now_override", {"reason"}},
      {"send_now_outside_hours", {"reason"}},
      {"closing_with_send", {"email"}},
      {"retried_failed", {"n", "name"}},
  };
  return kNames;
}

}  // namespace pellora
