// Fuzz target: the CSV reader and the import built on it. One input is the text of an uploaded
// file. Returns "" when the program behaved, else what went wrong.
#pragma once

#include <string>

#include "common/address.h"
#include "core/http.h"
#include "fuzz/targets/common.h"
#include "lists/csv.h"
#include "lists/lists.h"

namespace pellora::fuzz {

inline std::string csv_one(const uint8_t* data, size_t size) {
  use_private_folder();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char delimiter = detect_delimiter(text);
  if (delimiter != ',' && delimiter != ';') return "delimiter is neither ',' nor ';'";
  const std::vector<CsvRow> rows = read_csv(text, delimiter);

  // The view form the import reads holds the same rows.
  const CsvTable table = read_csv_table(text, delimiter);
  if (table.rows() != rows.size()) return "the view form has another number of rows";
  for (size_t r = 0; r < rows.size(); ++r) {
    if (table.width(r) != rows[r].size()) return "a row of the view form has another width";
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (table.field(r, c) != rows[r][c]) return "a field of the view form differs";
  }

  // What the writer makes of the rows reads back as the same rows. A row of one empty field is
  // an empty line, which the reader skips by design.
  std::string written;
  std::vector<CsvRow> expected;
  for (const CsvRow& row : rows) {
    written += csv_record(row, delimiter);
    if (!(row.size() == 1 && row[0].empty())) expected.push_back(row);
  }
  if (read_csv(written, delimiter) != expected) return "rows changed on the way out and back in";

  // The import: a clear refusal or a whole list, never anything in between. Its text arrives
  // inside a JSON body, so it is always valid UTF-8.
  if (!valid_utf8(text)) return "";
  reset_database();
  Reply r = utworz_liste_z_csv("Import", "PL", "plik", text);
  json reply = json::parse(r.body, nullptr, false);
  if (reply.is_discarded()) return "the import reply is not JSON";
  Db conn = db();
  if (r.status == 400) {
    if (conn.scalar("SELECT COUNT(*) FROM lists") != 1) return "a refused import left a list";
    return "";
  }
  if (r.status != 200) return "import answered status " + std::to_string(r.status);
  long long id = reply["id"];
  long long added = reply["added"];
  if (conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id = ?1", id) != added)
    return "the list holds another number of contacts than the reply says";
  for (const json& c : conn.query("SELECT email, token FROM contacts WHERE list_id = ?1", id)) {
    std::string email = c["email"];
    if (!valid_email(email)) return "an invalid address was imported: " + email;
    if (!valid_utf8(email)) return "an address that is not UTF-8 was imported";
    // Control characters end C strings and terminal lines: such an address would be sent to
    // someone else than the one stored, or not at all.
    for (unsigned char ch : email)
      if (ch < 0x20 || ch == 0x7f) return "an address with a control character was imported";
    // Nor white space beyond ASCII (Unicode's White_Space set), which looks like nothing on
    // screen and makes another address.
    for (const char* space : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                              "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                              "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
      if (email.find(space) != std::string::npos)
        return "an address with white space was imported: " + email;
    std::string token = c["token"];
    if (token.size() != 12 || token.find_first_not_of("0123456789abcdef") != std::string::npos)
      return "bad unsubscribe token " + token;
  }
  return "";
}

}  // namespace pellora::fuzz
