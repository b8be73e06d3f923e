// CONNECTION_REASONS: the fixed reasons of a failed mail connection by code.
#include "mail/connection_reasons.h"

namespace pellora {

const std::vector<CodedText>& CONNECTION_REASONS() {
  static const std::vector<CodedText> kReasons = {
      {"conn_smtp_bad_host", kSmtpBadHost},
      {"conn_smtp_no_handle", kSmtpNoHandle},
      {"conn_smtp_no_auth", kSmtpNoAuth},
      {"conn_imap_bad_host", kImapBadHost},
      {"conn_imap_no_handle", kImapNoHandle},
      {"conn_imap_broken", kImapBroken},
      {"conn_imap_no_connection", kImapNoConnection},
      {"conn_imap_search_failed", kImapSearchFailed},
      {"conn_imap_unsafe_argument", kImapUnsafeArgument},
      {"conn_imap_no_sent_folder", kImapNoSentFolder},
  };
  return kReasons;
}

}  // namespace pellora
