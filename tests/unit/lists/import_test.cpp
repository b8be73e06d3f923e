#include <gtest/gtest.h>

#include "common/address.h"
#include "common/state.h"
#include "common/suppression.h"
#include "harness/db_fixture.h"
#include "lists/api.h"
#include "lists/csv.h"
#include "lists/lists.h"

namespace pellora {
namespace {

class ImportTest : public test::DbTest {
 protected:
  json import(const std::string& csv, const std::string& market = "PL",
              const std::string& name = "Lista", const std::string& source = "CEIDG") {
    Reply r = utworz_liste_z_csv(name, market, source, csv);
    json j = body_of(r);
    j["status"] = r.status;
    return j;
  }
  std::vector<json> contacts(long long list) {
    Db conn = db();
    return conn.query(
        "SELECT company, contact_name, email, city, sector, website, addr_type, status, token "
        "FROM contacts WHERE list_id = ?1 ORDER BY id",
        list);
  }
  long long count(const char* table) {
    Db conn = db();
    return conn.scalar(std::string("SELECT COUNT(*) FROM ") + table);
  }
  // The user marks the contact of this address unsubscribed, as the contacts view does.
  void unsubscribe(const std::string& email) {
    long long id;
    {
      Db conn = db();
      id = conn.scalar("SELECT id FROM contacts WHERE email = ?1 ORDER BY id LIMIT 1", email);
    }
    ASSERT_NE(id, 0) << email;
    Reply r = call(api_contact_unsub, "{}", {std::to_string(id)});
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

TEST(ValidEmail, AcceptedAndRefusedAddresses) {
  // These two sit on either side of the label limit: 63 characters pass and 64 fail, both directly
  // after the "@" and in a later label.
  const std::string label63(63, 'a'), label64(64, 'a');
  // Each refused address is meant to break one rule, so a failure points at that rule. The case
  // with a zero byte gives its length, 13, explicitly: built from the bare literal the string
  // would end after "ja" and be refused for lacking an "@" instead.
  const std::pair<std::string, bool> cases[] = {
      {"jan@firma.pl", true},
      {"  jan@firma.pl  ", true},
      {"a@b.c.de", true},
      {"jan@firma.PL", true},
      {"\xc5\xbc@firma.pl", true},  // a non-ASCII local part
      {"jan@łódź.pl", true},        // a non-ASCII domain
      {"jan@firma-handlowa.pl", true},
      {"jan@a-b-c.firma.pl", true},
      {"\xc2\xa0jan@firma.pl\xe3\x80\x80", true},  // no-break and ideographic space around it
      // The last label: two or more ASCII letters, or an internationalised one in ASCII form.
      {"info@xn--80aswg.xn--p1ai", true},
      {"info@firma.XN--P1AI", true},
      {"info@firma.xn--3e0b707e", true},
      {"jan@firma.p", false},
      {"jan@firma.1", false},
      {"jan@firma.p1", false},
      {"jan@firma.xn--", false},
      {"jan@firma.xn--p1ai-", false},
      {"jan@firma.xn--p1_ai", false},
      {"jan@firma", false},
      {"jan@firma.pl.", false},
      // Labels: not empty, at most 63 characters, no hyphen at either edge.
      {"jan@" + label63 + ".pl", true},
      {"jan@" + label64 + ".pl", false},
      {"jan@x." + label64 + ".pl", false},
      {"jan@firma-.pl", false},
      {"jan@-firma.pl", false},
      {"jan@sklep.-firma.pl", false},
      {"jan@sklep-.firma.pl", false},
      {"jan@.pl", false},
      {"jan@firma..pl", false},
      // One "@" with something on both sides.
      {"jan@@firma.pl", false},
      {"jan@fir@ma.pl", false},
      {"@firma.pl", false},
      {"", false},
      // No white space anywhere inside, ASCII or not.
      {"ja n@firma.pl", false},
      {"jan@fir\tma.pl", false},
      {"jan\xc2\xa0kowalski@firma.pl", false},  // U+00A0 no-break space
      {"jan@firma\xe3\x80\x80.pl", false},      // U+3000 ideographic space
      {"jan\xe2\x80\xa8x@firma.pl", false},     // U+2028 line separator
      {"jan\xe2\x80\xa9x@firma.pl", false},     // U+2029 paragraph separator
      {"jan\xc2\x85x@firma.pl", false},         // U+0085 next line
      {"jan\xe1\x9a\x80x@firma.pl", false},     // U+1680 ogham space mark
      {"jan\xe2\x80\x80x@firma.pl", false},     // U+2000 en quad
      {"jan\xe2\x80\x8ax@firma.pl", false},     // U+200A hair space
      {"jan\xe2\x80\xafx@firma.pl", false},     // U+202F narrow no-break space
      {"jan\xe2\x81\x9fx@firma.pl", false},     // U+205F medium mathematical space
      {std::string("ja\0n@firma.pl", 13), false},
  };
  for (const auto& [addr, ok] : cases) EXPECT_EQ(valid_email(addr), ok) << addr;
}

// A dot, hyphen or plus sign ends the first word, so "info.nl" counts as "info" and "support+x" as
// "support". A digit does not end it: "biuro2" is a different word from "biuro" and stays "named",
// as does "customerservice", which is written as one word.
TEST(ClassifyAddress, RoleByFirstWordOrWholeLocalPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"info.nl@x.nl", "role"},           {"sales-team@x.pl", "role"},
      {"kontakt@x.pl", "role"},           {"Biuro@x.pl", "role"},
      {"handlowiec1@x.pl", "named"},      {"biuro2@x.pl", "named"},
      {"customerservice@x.com", "named"}, {"jan.kowalski@x.pl", "named"},
      {"support+x@x.io", "role"},
  };
  for (auto [addr, type] : cases) EXPECT_EQ(classify_address(addr), type) << addr;
  // Pins the size of the prefix set, so adding or removing a prefix has to be matched here.
  EXPECT_EQ(ROLE_PREFIXES().size(), 32u);
}

// The first case combines three steps: outer spaces go, letters are lowered and the final dot is
// dropped, giving "firma.pl". Note that valid_email refuses an address with that final dot, so the
// two functions do not accept the same input. A second "@" yields an empty result rather than the
// part after the last one.
TEST(DomainOf, LowerCaseDomainOrNothing) {
  EXPECT_EQ(domain_of("  Jan@Firma.PL. "), "firma.pl");
  EXPECT_EQ(domain_of("a@b@c.pl"), "");
  EXPECT_EQ(domain_of("nobody"), "");
  EXPECT_EQ(domain_of("x@"), "");
}

TEST(ReadCsv, QuotesDelimitersAndLineBreaks) {
  struct Case {
    std::string text;
    std::vector<CsvRow> want;
  };
  // In the first text an empty line produces no row, while ";;" produces a row of three empty
  // fields, and "last" counts although no line break follows it. In the second, a lone CR ends the
  // row and four quotes in a run read as one quote character.
  const Case cases[] = {
      {"a;b;c\r\n\"x;1\";\"line\nbreak\";\"say \"\"hi\"\"\"\n\n;;\nlast",
       {{"a", "b", "c"}, {"x;1", "line\nbreak", "say \"hi\""}, {"", "", ""}, {"last"}}},
      // Text after a closing quote joins the field; a quote inside an unquoted field is literal.
      {"\"ab\"cd;x\"y;\"\"\"\"\r\"\";z", {{"abcd", "x\"y", "\""}, {"", "z"}}},
      // An unbalanced quote runs to the end of the text.
      {"a;\"open\nstill;open", {{"a", "open\nstill;open"}}},
      {"\r\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_csv(c.text, ';'), c.want);
    // The view form the import uses reads the same rows.
    const CsvTable table = read_csv_table(c.text, ';');
    // Rows may differ in length, so the width is asked for row by row. The views are copied into
    // strings to make the result comparable with the expected rows.
    std::vector<CsvRow> viewed(table.rows());
    for (size_t r = 0; r < table.rows(); ++r)
      for (size_t f = 0; f < table.width(r); ++f) viewed[r].emplace_back(table.field(r, f));
    EXPECT_EQ(viewed, c.want);
    // So does the row-by-row form, whole, and stopping where it is told to.
    std::vector<CsvRow> each;
    // The callback's result steers the reader: true asks for the next row, false ends the reading.
    each_csv_row(c.text, ';', [&](const std::vector<std::string_view>& row) {
      each.emplace_back(row.begin(), row.end());
      return true;
    });
    EXPECT_EQ(each, c.want);
    std::vector<CsvRow> first;
    each_csv_row(c.text, ';', [&](const std::vector<std::string_view>& row) {
      first.emplace_back(row.begin(), row.end());
      return false;
    });
    // The minimum covers the text made only of line breaks: it has no rows, so the callback is not
    // called and nothing is collected. For the other texts exactly one row must arrive before the
    // stop takes effect.
    EXPECT_EQ(first.size(), std::min<size_t>(1, c.want.size()));
    if (!first.empty()) {
      EXPECT_EQ(first[0], c.want[0]);
    }
  }
}

TEST_F(ImportTest, RepeatsAreFoundInAnyCaseAcrossThousandsOfRowsAndEveryLineEnd) {
  // Old-style CR line ends give no hint of the row count up front, so the table of addresses
  // grows many times on the way.
  for (const char* eol : {"\n", "\r", "\r\n"}) {
    // Shown as a number because the characters themselves are invisible in a failure message: 10
    // is LF, while 13 stands for both CR and CRLF.
    SCOPED_TRACE(static_cast<int>(eol[0]));
    std::string csv = std::string("email;firma") + eol;
    for (int i = 0; i < 4000; ++i)
      csv += "osoba" + std::to_string(i) + "@firma.pl;F " + std::to_string(i) + eol;
    // Every third address again, in capitals, with a quoted company that must be unquoted.
    for (int i = 0; i < 4000; i += 3)
      csv += "OSOBA" + std::to_string(i) + "@FIRMA.PL;\"Q \"\"x\"\"\"" + eol;
    csv += std::string("nie-adres;x") + eol;
    json r = import(csv);
    ASSERT_EQ(r["status"], 200) << r;
    EXPECT_EQ(r["added"], 4000);
    // The repeats use i = 0, 3, ..., 3999, which is 3999 / 3 + 1 = 1334 rows. Each differs from
    // its first occurrence only in case and must count as a duplicate, not as an added or skipped
    // row.
    EXPECT_EQ(r["dupes"], 1334);
    EXPECT_EQ(r["skipped"], 1);
    std::vector<json> rows = contacts(r["id"].get<long long>());
    ASSERT_EQ(rows.size(), 4000u);
    // Samples rows 0, 997, 1994, 2991 and 3988. Rows 0 and 2991 are multiples of three and so were
    // repeated with the company Q "x"; finding "F 0" and "F 2991" there shows that the first
    // occurrence wins and a repeat does not overwrite it.
    for (int i = 0; i < 4000; i += 997) {
      EXPECT_EQ(rows[i]["email"], "osoba" + std::to_string(i) + "@firma.pl");
      EXPECT_EQ(rows[i]["company"], "F " + std::to_string(i));
    }
  }
}

TEST_F(ImportTest, UnquotedFieldsOfEveryRowKeepTheirOwnText) {
  // Fields that need unquoting are rebuilt outside the file's text; each row must keep its own.
  std::string csv = "email,firma,miasto\n";
  for (int i = 0; i < 3000; ++i)
    csv += "a" + std::to_string(i) + "@x.pl,\"C \"\"" + std::to_string(i) + "\"\"\",\"M\"\"" +
           std::to_string(i) + "\"\n";
  json r = import(csv);
  ASSERT_EQ(r["added"], 3000) << r;
  std::vector<json> rows = contacts(r["id"].get<long long>());
  // Uses ASSERT rather than EXPECT, so a shared-buffer mistake stops at the first wrong row
  // instead of printing thousands of failures.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(rows[i]["company"], "C \"" + std::to_string(i) + "\"") << i;
    ASSERT_EQ(rows[i]["city"], "M\"" + std::to_string(i)) << i;
  }
}

TEST(DetectDelimiter, CountsOnlyDelimitersOutsideQuotedFields) {
  // A tie goes to the comma, as "a;b,c" and the empty text show. That makes the company name case
  // decisive: it has two semicolons between fields and two commas inside quotes, so counting the
  // quoted ones would give a tie and the wrong answer. In the last case, if the inch mark opened a
  // quoted field, it would hide two of the six commas and expose five semicolons, and the
  // semicolon would win by five to four.
  const std::pair<std::string, char> cases[] = {
      {"a;b,c;d", ';'},
      {"a;b,c", ','},
      {"", ','},
      // Commas inside quoted company names do not outvote the semicolons between fields.
      {"email;firma\njan@x.pl;\"Kowalski, Nowak i Wspolnicy, Sp. j.\"\n", ';'},
      // Semicolons inside quotes of a comma file likewise.
      {"email,firma\njan@x.pl,\"A; B; C; D\"\n", ','},
      // A doubled quote inside a quoted field does not end it.
      {"email;firma\na@x.pl;\"Say \"\"hi, there\"\", ok, fine\"\n", ';'},
      // A quoted field may hold a line break; counting goes on past it inside the quotes.
      {"email;firma\na@x.pl;\"line,\nbreak, more, commas\"\n", ';'},
      // A quote inside an unquoted field is an ordinary character and opens nothing.
      {"email,firma,uwagi\na@x.pl,Acme,5\" rura\nb@x.pl,Beta,\"x;y;z;w;v;u\"\n", ','},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detect_delimiter(text), want) << text;
  // Only the first 2000 characters count (characters, not bytes).
  std::string head = "a;b;c\n" + std::string(1994, 'x');
  EXPECT_EQ(head.size(), 2000u);
  EXPECT_EQ(detect_delimiter(head + ",,,,,,"), ';');
  std::string wide = "a;b;c\n";
  // Each added letter takes two bytes. A limit counted in bytes would end among these letters and
  // miss the commas, so the next check would fail; counted in characters, four commas fit in and
  // beat the two semicolons.
  for (int i = 0; i < 1990; ++i) wide += "\xc5\xbc";      // 1996 characters in 3986 bytes
  EXPECT_EQ(detect_delimiter(wide + ",,,,,,"), ',');      // four commas within the 2000
  EXPECT_EQ(detect_delimiter(wide + "xxxx,,,,,,"), ';');  // none within the 2000
}

TEST_F(ImportTest, FileFormsGiveTheExpectedContacts) {
  struct Case {
    const char* what;
    std::string csv;
    long long added, skipped, dupes;
    std::vector<std::vector<std::string>> want;  // email, company, contact_name, city
  };
  // The alias case shows two separate rules. Among different names for one field the order is
  // fixed by the importer, not by the columns: "email" beats "mail" and "company" beats "firma",
  // though one winner stands after its rival in the file just as the other does. Among headers
  // that are equal apart from case, the later column replaces the earlier, so the city is "two".
  // In the duplicates case the blank line is not a row and adds nothing to the skipped count of 2.
  const Case cases[] = {
      {"semicolons with Polish headers",
       "Email;Firma;Miasto\njan@acme.pl;Acme;Gdansk\n",
       1,
       0,
       0,
       {{"jan@acme.pl", "Acme", "", "Gdansk"}}},
      {"E-Mail with spaces and Name filling company and person",
       " E-Mail ,Name,phone\nOla@Firma.PL,Ola Nowak,123\n",
       1,
       0,
       0,
       {{"ola@firma.pl", "Ola Nowak", "Ola Nowak", ""}}},
      {"quoted fields with delimiters and line breaks",
       "email,company,city\n\"a@b.pl\",\"Acme, Inc.\",\"Nowy\nTarg\"\n",
       1,
       0,
       0,
       {{"a@b.pl", "Acme, Inc.", "", "Nowy\nTarg"}}},
      {"duplicates in other case, invalid and empty rows",
       "email,firma\nA@x.pl,First\na@X.PL,Second\nbad@x.1,Bad\n\nnot-an-address,Z\n",
       1,
       2,
       1,
       {{"a@x.pl", "First", "", ""}}},
      {"first non-empty alias wins, later same header wins",
       "mail,email,firma,company,city,CITY\nm@x.pl,e@x.pl,F,C,one,two\n",
       1,
       0,
       0,
       {{"e@x.pl", "C", "", "two"}}},
      {"semicolons with commas inside quoted company names",
       "email;firma;miasto\njan@acme.pl;\"Acme, Nowak, Kowalski, Sp. j.\";Gdansk\n"
       "ewa@beta.pl;\"Beta, Gamma, s.c.\";\"Lodz, centrum\"\n",
       2,
       0,
       0,
       {{"jan@acme.pl", "Acme, Nowak, Kowalski, Sp. j.", "", "Gdansk"},
        {"ewa@beta.pl", "Beta, Gamma, s.c.", "", "Lodz, centrum"}}},
      {"missing trailing fields are empty",
       "email,company,city\nz@x.pl\n",
       1,
       0,
       0,
       {{"z@x.pl", "", "", ""}}},
  };
  for (const Case& c : cases) {
    json r = import(c.csv);
    ASSERT_EQ(r["status"], 200) << c.what << ": " << r.dump();
    EXPECT_EQ(r["added"], c.added) << c.what;
    EXPECT_EQ(r["skipped"], c.skipped) << c.what;
    EXPECT_EQ(r["dupes"], c.dupes) << c.what;
    auto got = contacts(r["id"]);
    // Must stop on a mismatch, since the loop below uses the same index for both vectors.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]["email"], c.want[i][0]) << c.what;
      EXPECT_EQ(got[i]["company"], c.want[i][1]) << c.what;
      EXPECT_EQ(got[i]["contact_name"], c.want[i][2]) << c.what;
      EXPECT_EQ(got[i]["city"], c.want[i][3]) << c.what;
      EXPECT_EQ(got[i]["status"], "pending");
      std::string token = got[i]["token"];
      EXPECT_EQ(token.size(), 12u);
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
}

TEST_F(ImportTest, RefusalsLeaveTheDatabaseUnchanged) {
  struct Case {
    const char* what;
    std::string name, market, source, csv, error;
  };
  // Each case spoils one input and keeps the rest valid, so the message identifies the rule that
  // refused it. Market codes are matched with their case, hence "pl" fails. A tab is not taken as
  // a separator: the header stays one field that is not named "email", and the text therefore
  // yields no address.
  const Case cases[] = {
      {"no name", "", "PL", "src", "email\na@b.pl\n", "Enter a list name."},
      {"no source", "L", "PL", "", "email\na@b.pl\n",
       "Enter the data source. GDPR art. 14 requires it."},
      {"lower-case market", "L", "pl", "src", "email\na@b.pl\n", "Unknown market."},
      {"unknown market", "L", "XX", "src", "email\na@b.pl\n", "Unknown market."},
      {"empty text", "L", "PL", "src", "", "Empty or unreadable CSV file."},
      {"tab separated", "L", "PL", "src", "email\tcompany\na@b.pl\tAcme\n",
       "No valid addresses found. The file must have an 'email' column."},
      {"no valid address", "L", "PL", "src", "email\nnope\n",
       "No valid addresses found. The file must have an 'email' column."},
  };
  for (const Case& c : cases) {
    json r = import(c.csv, c.market, c.name, c.source);
    EXPECT_EQ(r["status"], 400) << c.what;
    EXPECT_EQ(r["error"], c.error) << c.what;
  }
  // The last two cases are refused only after their rows have been examined, so zero here also
  // means that no list row was left behind by that point.
  EXPECT_EQ(count("lists"), 0);
  EXPECT_EQ(count("contacts"), 0);
}

TEST_F(ImportTest, AddressUnsubscribedOnAnyListStaysOut) {
  json first = import("email\nstop@x.pl\nkeep@x.pl\n");
  unsubscribe("stop@x.pl");
  json second = import("email\nSTOP@x.pl\nkeep@x.pl\nnew@x.pl\n", "GB", "Second");
  EXPECT_EQ(second["added"], 2);
  EXPECT_EQ(second["skipped"], 0);
  EXPECT_EQ(second["dupes"], 0);
  // Every address unsubscribed: the list exists with no contacts.
  json third = import("email\nstop@x.pl\n", "GB", "Third");
  EXPECT_EQ(third["status"], 200);
  EXPECT_EQ(third["added"], 0);
  EXPECT_TRUE(contacts(third["id"]).empty());
}

TEST_F(ImportTest, UnsubscribedFilterMatchesAnyCaseOnAnyListAndOnlyUnsubscribed) {
  // Two earlier lists of a file from before the suppression store: stored addresses in several
  // cases, some unsubscribed, some not. Its first start under this program fills the store.
  {
    Db conn = db();
    conn.exec(R"SQL(
      INSERT INTO lists(id, name, market, source, created) VALUES
        (1, 'Old PL', 'PL', 's', '2026-01-01T00:00:00+00:00'),
        (2, 'Old DE', 'DE', 's', '2026-01-01T00:00:00+00:00');
      INSERT INTO contacts(list_id, email, status, token) VALUES
        (1, 'stop@x.pl', 'unsub', 'aaaaaaaaaaaa'),
        (1, 'Mixed@Case.PL', 'unsub', 'bbbbbbbbbbbb'),
        (2, 'other@list.de', 'unsub', 'cccccccccccc'),
        (1, 'twice@x.pl', 'pending', 'dddddddddddd'),
        (2, 'twice@x.pl', 'unsub', 'eeeeeeeeeeee'),
        (1, 'sent@x.pl', 'sent', 'ffffffffffff'),
        (2, 'bounced@x.pl', 'error', '111111111111'),
        (2, 'stopx.pl@x.pl', 'unsub', '222222222222');
      DROP TABLE suppressed;
    )SQL");
  }
  init_db();
  struct Case {
    const char* what;
    std::string csv;
    long long added, skipped, dupes;
    std::vector<std::string> kept;  // addresses of the new list, in file order
  };
  const Case cases[] = {
      {"upper-case variant of a stored lower-case unsubscribed address",
       "email\nSTOP@X.PL\nkeep@x.pl\n",
       1,
       0,
       0,
       {"keep@x.pl"}},
      {"lower-case variant of a stored mixed-case unsubscribed address",
       "email\nmixed@case.pl\nMIXED@case.pl\nnew@x.pl\n",
       1,
       0,
       1,
       {"new@x.pl"}},
      {"unsubscribed on another list than the one of the same market",
       "email\nOther@List.DE\nfresh@list.de\n",
       1,
       0,
       0,
       {"fresh@list.de"}},
      {"pending on one list and unsubscribed on another", "email\ntwice@x.pl\n", 0, 0, 0, {}},
      {"other statuses and mere look-alikes come in",
       "email\nsent@x.pl\nBounced@X.pl\nstop@x.pl.com\nxstop@x.pl\nbad\n",
       4,
       1,
       0,
       {"sent@x.pl", "bounced@x.pl", "stop@x.pl.com", "xstop@x.pl"}},
  };
  for (const Case& c : cases) {
    json r = import(c.csv, "PL", c.what);
    ASSERT_EQ(r["status"], 200) << c.what << ": " << r.dump();
    EXPECT_EQ(r["added"], c.added) << c.what;
    EXPECT_EQ(r["skipped"], c.skipped) << c.what;
    EXPECT_EQ(r["dupes"], c.dupes) << c.what;
    std::vector<std::string> got;
    for (const json& row : contacts(r["id"])) {
      got.push_back(row["email"]);
      EXPECT_EQ(row["status"], "pending") << c.what;
    }
    EXPECT_EQ(got, c.kept) << c.what;
  }
  // The earlier lists are left as they were.
  Db conn = db();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE list_id IN (1, 2)"), 8);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM contacts WHERE status = 'unsub'"), 5);
}

// An address that bounced or replied on one list stays out of the next list made from a file,
// in any case and in either form of its domain; a replied one comes in when the user lets
// replied addresses be written to again. The report names each with its reason.
TEST_F(ImportTest, AddressesBouncedOrRepliedOnAnotherListStayOut) {
  import("email\nodbity@x.pl\nodpisal@x.pl\nbiuro@łódź.pl\nwypisany@x.pl\n", "PL", "A");
  {
    std::lock_guard<std::mutex> lock(_db_lock);
    Db conn = db();
    Tx tx(conn);
    const std::string ts = "2026-03-01T10:00:00+00:00";
    suppress_address(conn, "odbity@x.pl", SuppressReason::Bounce, "scan", ts);
    suppress_address(conn, "odpisal@x.pl", SuppressReason::Reply, "scan", ts);
    suppress_address(conn, "biuro@łódź.pl", SuppressReason::Bounce, "scan", ts);
    suppress_address(conn, "wypisany@x.pl", SuppressReason::Unsub, "page", ts);
    suppress_address(conn, "wlasny@x.pl", SuppressReason::User, "page", ts);
    tx.commit();
  }
  const std::string csv =
      "email\nnowy@x.pl\nODBITY@x.pl\nOdpisal@X.pl\nBIURO@XN--D-UGA0V4H.PL\nwypisany@x.pl\n"
      "wlasny@x.pl\n";
  json b = import(csv, "PL", "B");
  ASSERT_EQ(b["status"], 200) << b.dump();
  EXPECT_EQ(b["added"], 1);
  EXPECT_EQ(b["unsubscribed"], 5);
  std::vector<std::string> reasons;
  for (const json& r : b["skipped_rows"]) reasons.push_back(r["reason"]);
  EXPECT_EQ(reasons, (std::vector<std::string>{"bounced", "replied", "bounced", "unsubscribed",
                                               "suppressed"}));
  ASSERT_EQ(contacts(b["id"]).size(), 1u);
  EXPECT_EQ(contacts(b["id"])[0]["email"], "nowy@x.pl");

  save_settings({{"mail_replied_again", "1"}});
  json c = import(csv, "PL", "C");
  EXPECT_EQ(c["added"], 2);
  EXPECT_EQ(c["unsubscribed"], 4);
  std::vector<std::string> kept;
  for (const json& row : contacts(c["id"])) kept.push_back(row["email"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"nowy@x.pl", "odpisal@x.pl"}));
}

TEST_F(ImportTest, FailureHalfWayLeavesNoListBehind) {
  {
    Db conn = db();
    conn.exec(
        "CREATE TRIGGER fail_on_boom BEFORE INSERT ON contacts WHEN NEW.email = 'boom@x.pl' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  // A database error travels to the caller as an exception, whereas bad input is answered with a
  // 400 reply.
  EXPECT_THROW(utworz_liste_z_csv("L", "PL", "src", "email\nok1@x.pl\nboom@x.pl\nok2@x.pl\n"),
               DbError);
  EXPECT_EQ(count("lists"), 0);
  EXPECT_EQ(count("contacts"), 0);
}

TEST_F(ImportTest, RouteDefaultsAndListOptions) {
  json r = body_of(call(api_list_create, R"({"name": "  Klienci  ", "source": " targi ",
                                             "csv": "email\na@b.pl\n"})"));
  ASSERT_EQ(r["ok"], true);
  std::string id = std::to_string(r["id"].get<long long>());
  struct Case {
    Handler h;
    std::string body;
    const char* column;
    json want;
  };
  // Values are brought into range instead of being refused: 120 becomes 100 and 10 becomes 40.
  // Fractions are cut, not rounded, so 55.9 gives 55. A number may also come as text, such as
  // "200", and an empty account id is stored as 0. The cases run in order on the same list, so
  // each one starts from what the previous one stored.
  const Case cases[] = {
      {api_list_aistyle, R"({"ai_style": 120, "ai_length": 10})", "ai_style", 100},
      {api_list_aistyle, R"({"ai_style": 120, "ai_length": 10})", "ai_length", 40},
      {api_list_aistyle, R"({"ai_style": 55.9, "ai_length": "200"})", "ai_style", 55},
      {api_list_aistyle, R"({})", "ai_length", 120},
      {api_list_readweb, R"({"read_website": "yes"})", "read_website", 1},
      {api_list_readweb, R"({"read_website": 0})", "read_website", 0},
      {api_list_account, R"({"account_id": 7})", "account_id", 7},
      {api_list_account, R"({"account_id": ""})", "account_id", 0},
      {api_list_template, R"({"footer": "Firma"})", "body_tpl", ""},
  };
  for (const Case& c : cases) {
    json reply = body_of(call(c.h, c.body, {id}));
    EXPECT_EQ(reply["ok"], true) << c.body;
    Db conn = db();
    // Reads the whole row so that the column under test can be picked by name from the case.
    auto row = conn.query_one("SELECT * FROM lists WHERE id = ?1", r["id"]);
    EXPECT_EQ((*row)[c.column], c.want) << c.body << " " << c.column;
  }
  Db conn = db();
  auto row = conn.query_one("SELECT name, source, market FROM lists");
  EXPECT_EQ((*row)["name"], "Klienci");
  EXPECT_EQ((*row)["source"], "targi");
  EXPECT_EQ((*row)["market"], "GB");
  // A number that is not a number is refused and nothing is stored.
  Reply bad = call(api_list_aistyle, R"({"ai_style": "abc"})", {id});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(body_of(call(api_list_template, R"({"footer": "ab"})", {id}))["footer_warnings"],
            json::array({"Stopka wyglada na zbyt krotka, by zidentyfikowac nadawce."}));
}

TEST_F(ImportTest, ContactPickerSearchesOneListIgnoringCaseAndCapsTheRows) {
  long long a = import(
      "email;firma;imie;miasto\n"
      "biuro@alfa.pl;Alfa Meble;;Łódź\n"
      "jan@beta.pl;Beta;Jan Kowalski;Kraków\n"
      "ola@gamma.pl;Gamma;Ola;ŁÓDŹ\n")["id"];
  // Another list with the same city: never part of the first list's answer.
  import("email;miasto\nx@other.pl;Łódź\n", "PL", "Other");
  const std::string id = std::to_string(a);
  struct Case {
    std::string q;
    std::vector<std::string> emails;
  };
  // The expected addresses are in import order. Matches may come from the address, company, person
  // or city, and the same query can match different fields in different rows.
  const Case cases[] = {
      {"", {"biuro@alfa.pl", "jan@beta.pl", "ola@gamma.pl"}},
      {"łódź", {"biuro@alfa.pl", "ola@gamma.pl"}},  // folded beyond ASCII on both sides
      {"  KOWAL ", {"jan@beta.pl"}},                // the person's name, trimmed
      {"GAMMA.PL", {"ola@gamma.pl"}},
      {"alfa meble", {"biuro@alfa.pl"}},
      {"%", {}},  // no wildcard: a percent sign is only itself
      {"nowhere", {}},
  };
  for (const Case& c : cases) {
    json r = body_of(call(api_list_contacts, "", {id}, {{"q", c.q}}));
    ASSERT_EQ(r["ok"], true) << c.q;
    std::vector<std::string> got;
    for (const json& row : r["contacts"]) got.push_back(row["email"]);
    EXPECT_EQ(got, c.emails) << c.q;
    // The total equals the number of rows returned only because these results are far below the
    // cap of 50.
    EXPECT_EQ(r["total"], c.emails.size()) << c.q;
  }
  json first = body_of(call(api_list_contacts, "", {id}))["contacts"][1];
  EXPECT_EQ(first["company"], "Beta");
  EXPECT_EQ(first["contact_name"], "Jan Kowalski");
  EXPECT_EQ(first["city"], "Kraków");
  EXPECT_EQ(first["status"], "pending");
  EXPECT_TRUE(first["id"].is_number_integer());

  // A long list: the first 50 in order, and the count of all that match.
  std::string csv = "email\n";
  // Starting at 1000 gives every address four digits, so position 49 holds k1049 whether the rows
  // are ordered by insertion or by text.
  for (int i = 0; i < 120; ++i) csv += "k" + std::to_string(1000 + i) + "@long.pl\n";
  std::string big = std::to_string(import(csv, "PL", "Long")["id"].get<long long>());
  json r = body_of(call(api_list_contacts, "", {big}, {{"q", "@LONG"}}));
  ASSERT_EQ(r["contacts"].size(), 50u);
  EXPECT_EQ(r["contacts"][0]["email"], "k1000@long.pl");
  EXPECT_EQ(r["contacts"][49]["email"], "k1049@long.pl");
  EXPECT_EQ(r["total"], 120);

  // An unknown list is an error, not an empty result.
  EXPECT_EQ(call(api_list_contacts, "", {"999"}).status, 400);
}

TEST_F(ImportTest, DeleteIsRefusedForTheRunningCampaignAndKeepsSentHistory) {
  long long a = import("email\na@x.pl\n")["id"];
  long long b = import("email\nb@x.pl\n", "GB", "B")["id"];
  {
    Db conn = db();
    conn.run("INSERT INTO sent(contact_id, list_id, email, ts) VALUES(1, ?1, 'b@x.pl', 'x')", b);
  }
  {
    // The campaign is simulated by setting the shared state by hand. The lock is released before
    // the handler is called, because a std::mutex cannot be taken twice by one thread and the
    // handler may need it.
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = true;
    STATE.list_id = a;
  }
  Reply refused = call(api_list_delete, "", {std::to_string(a)});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_of(refused)["error"], "A campaign from this list is running.");
  // The refusal applies to the campaign's own list only: list b can be deleted while a is still
  // marked as running.
  EXPECT_EQ(body_of(call(api_list_delete, "", {std::to_string(b)}))["ok"], true);
  {
    // The state is global and outlives this test, so the flag must be cleared for tests that run
    // later in the same process. The checks above use EXPECT, which continues after a failure and
    // so still reaches this block.
    std::lock_guard<std::mutex> lock(_state_lock);
    STATE.running = false;
  }
  // What remains is list a with its one contact. Deleting b took its contact along but left the
  // row in "sent".
  EXPECT_EQ(count("lists"), 1);
  EXPECT_EQ(count("contacts"), 1);
  EXPECT_EQ(count("sent"), 1);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// The report of left-out rows names each row of the file with its reason, in file order, and
// stops at 500 while the counts still cover every row.
TEST_F(ImportTest, LeftOutRowsAreNamedWithTheirRowAndReason) {
  import("email\nstary@firma.pl\n", "PL", "Stara");
  unsubscribe("stary@firma.pl");
  // Record 3 holds a line break inside quotes: records, not lines, are counted.
  json r = import(
      "email;firma\n"
      "jan@firma.pl;Alfa\n"
      "\"to nie adres\";\"Beta\nz nowej linii\"\n"
      "JAN@firma.pl;Alfa powtorzona\n"
      "STARY@firma.pl;Stara firma\n"
      ";bez adresu\n"
      "ola@firma.pl;Gamma\n",
      "PL", "Nowa");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["added"], 2);
  EXPECT_EQ(r["skipped"], 2);
  EXPECT_EQ(r["dupes"], 1);
  EXPECT_EQ(r["unsubscribed"], 1);
  const json want = json::array({
      {{"row", 3}, {"email", "to nie adres"}, {"reason", "invalid"}},
      {{"row", 4}, {"email", "JAN@firma.pl"}, {"reason", "duplicate"}},
      {{"row", 5}, {"email", "stary@firma.pl"}, {"reason", "unsubscribed"}},
      {{"row", 6}, {"email", ""}, {"reason", "invalid"}},
  });
  EXPECT_EQ(r["skipped_rows"], want);

  std::string csv = "email\n";
  for (int i = 0; i < 700; ++i) csv += "zly-adres-" + std::to_string(i) + "\n";
  csv += "dobry@firma.pl\n";
  json big = import(csv, "PL", "Duza");
  EXPECT_EQ(big["skipped"], 700);
  ASSERT_EQ(big["skipped_rows"].size(), 500u);
  EXPECT_EQ(big["skipped_rows"][0]["row"], 2);
  EXPECT_EQ(big["skipped_rows"][499]["row"], 501);
}

}  // namespace
}  // namespace pellora
