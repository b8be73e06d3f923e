// Automatic answers (out-of-office notices, autoresponders): told from a person's reply by the
// headers RFC 3834 and the big mail systems put on them, and by the subject prefixes Outlook,
// Exchange and Gmail write in the interface languages. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/message_reading.h"

namespace pellora {

// Subject prefixes of automatic answers, lower case, without their colon (the subject must go
// on with optional spaces and ":" or a full-width "：").
const std::vector<std::string>& AUTO_REPLY_SUBJECTS();

// Whether a decoded subject starts with one of AUTO_REPLY_SUBJECTS, in any case, with any run of
// spaces (no-break ones included) where the prefix has one.
bool automatic_reply_subject(std::string_view subject);

// What makes the message an automatic answer, "" when nothing does (a person wrote it):
// "auto-submitted"   Auto-Submitted with any value but "no" (RFC 3834);
// "x-autoreply"      X-Autoreply with a value other than "no" / "false" / "0";
// "x-autorespond"    X-Autorespond with any value;
// "precedence"       Precedence auto_reply, bulk or junk;
// "subject"          an automatic answer's subject prefix;
// "suppress+null-sender"  X-Auto-Response-Suppress beside a null Return-Path (<>): Exchange and
//                    Outlook put the first on many messages people write, so it counts only
//                    together with another sign; the null sender alone is no proof either.
// A message that is an automatic answer is not a reply: it marks nothing.
std::string_view automatic_reply_sign(const MessageHeaders& h);
inline bool is_automatic_reply(const MessageHeaders& h) { return !automatic_reply_sign(h).empty(); }

}  // namespace pellora
