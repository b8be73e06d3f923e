// Our own fixed reasons why a mail connection could not be made, each with its code, so that a
// refusal that carries one inside can be worded on the page too. Constant data; any thread.
#pragma once

#include <vector>

#include "common/messages.h"

namespace pellora {

inline constexpr const char* kSmtpBadHost = "Niepoprawna nazwa serwera SMTP.";
inline constexpr const char* kSmtpNoHandle = "Nie mozna przygotowac polaczenia SMTP.";
inline constexpr const char* kSmtpNoAuth =
    "Serwer SMTP nie oferuje logowania (AUTH); bez logowania nic nie zostalo wyslane.";
inline constexpr const char* kImapBadHost = "Niepoprawna nazwa serwera IMAP.";
inline constexpr const char* kImapNoHandle = "Nie mozna przygotowac polaczenia IMAP.";
inline constexpr const char* kImapBroken = "IMAP: polaczenie zostalo przerwane.";
inline constexpr const char* kImapNoConnection = "IMAP: brak polaczenia z serwerem.";
inline constexpr const char* kImapSearchFailed = "Blad wyszukiwania IMAP.";
inline constexpr const char* kImapUnsafeArgument =
    "IMAP: polecenie nie zostalo wyslane - jego argument zawiera niedozwolone znaki.";
inline constexpr const char* kImapNoSentFolder =
    "IMAP: nie znaleziono folderu wyslanych wiadomosci.";

// The reasons above by code ("conn_..."); a server's or the mail library's own words are not here.
const std::vector<CodedText>& CONNECTION_REASONS();

}  // namespace pellora
