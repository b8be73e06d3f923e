// What the campaign engine takes from outside the process, in one record: the clock, the mail
// connection options, the body generation's parties, the random draw of intervals, the
// scheduler's sleep and the inbox scan. The shipped program uses the defaults; tests replace
// them (engine_deps_internal.h) before they start any campaign work.
// Thread-safe: readers get a shared copy that stays valid while a replacement is installed.
#pragma once

#include <functional>
#include <memory>

#include "core/clock.h"
#include "mail/connection.h"
#include "mail/inbox.h"
#include "mail/smtp.h"
#include "writing/body.h"

namespace pellora {

struct CampaignDeps {
  const Clock* clock = &system_clock();  // now, local time for hours, days and warm-up dates
  MailOptions mail;                      // SMTP and IMAP connections of sends and scans
  GenerationDeps generation = default_generation_deps();
  std::function<double()> random_unit;        // uniform in [0, 1); default: secure random
  std::function<void(double seconds)> sleep;  // the scheduler's wait; default: real sleep
  std::function<ScanResult()> scan;           // the periodic inbox scan; default: every account
  // Looks for attempts without a confirmation in the accounts' sent-mail folders; default:
  // confirm_unconfirmed_attempts. Run beside the inbox scan.
  std::function<void()> confirm_sent;
  // Hands a composed campaign message to the account's server; default: submit_mail.
  std::function<SendResult(const Cfg&, const ComposedMail&, const std::string& to,
                           const MailOptions&)>
      submit;
  // The shortest interval between two messages, in minutes. The program keeps one minute; a
  // test build of the program that drives hundreds of contacts through real servers lowers it,
  // so that its interval settings below a minute are honoured there and nowhere else.
  double min_interval_minutes = 1.0;
  // The first wait before a temporarily refused recipient is tried again (it grows threefold),
  // and the first back-off after an account-level fault (it doubles, up to 30 times this).
  double retry_base_minutes = 5.0;
  double account_backoff_minutes = 1.0;
};

// The record in force (the defaults until a test installs another).
std::shared_ptr<const CampaignDeps> campaign_deps();

}  // namespace pellora
