// Test-only entry points of SMTP delivery: what one exchange left behind and how that becomes
// its outcome, and the joining of a multi-line reply. Pure functions; safe on any thread.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "mail/smtp_outcome.h"

namespace pellora {

// What the callbacks of one exchange saw. Commands are never kept: AUTH lines carry secrets.
struct ExchangeTrace {
  SmtpStage stage = SmtpStage::Connect;  // the step in progress when the exchange ended
  bool authenticated = false;            // the server answered 235 to our AUTH
  bool stopped_unauthenticated = false;  // we ended it before MAIL FROM for want of a login
  bool timed_out = false;                // our own wait for the server ran out at `stage`
  long waited_s = 0;                     // that wait, in seconds
  // The last complete reply before QUIT (a multi-line one joined), its code and the step it
  // answered; QUIT's own 221 is never kept.
  std::string reply;
  int reply_code = 0;
  SmtpStage reply_stage = SmtpStage::None;
};

// The outcome of an exchange that libcurl ended with `rc` (and `curl_text`, its error text).
// A 2xx reply to the final dot is Delivered whatever happened after it; a refusal carries the
// server's reply; a login that never happened is AccountWait at Auth; certificate refusals and
// a missing STARTTLS are AccountWait at Tls; anything else without a reply is code 0 at the
// step it ended in. `login_only`: the connection test, where a login is the whole success.
SmtpOutcome _smtp_outcome_of(const ExchangeTrace& trace, CURLcode rc, const std::string& curl_text,
                             bool login_only = false);

// The lines of one reply (line ends removed) as one text: "550-5.1.1 a", "550 5.1.1 b" gives
// "550 5.1.1 a b" (the code and a repeated enhanced code of later lines dropped). Control
// characters become spaces, bytes of invalid UTF-8 "?", and the text is cut at 2000 bytes, so
// that it can go into the log, the database and JSON as it is.
std::string _join_reply_lines(const std::vector<std::string>& lines);

}  // namespace pellora
