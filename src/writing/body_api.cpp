// The routes of body generation: the template preview and the sample for one real contact.
#include <cmath>
#include <optional>
#include <string>

#include "common/messages.h"
#include "common/tokens.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "mail/compose.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "writing/body.h"
#include "writing/body_internal.h"

namespace pellora {

namespace {

std::string given_or(const json& body, const char* key, const char* fallback) {
  std::string v = json_text(body, key);
  return v.empty() ? fallback : v;
}

// A whole number stored in a list column; NULL, empty or unreadable text count as absent.

// The contact the user picked, or nullopt when the request names none.
std::optional<long long> picked_contact(const json& body) {
  auto it = body.find("contact_id");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string()) {
    std::string s = trim(it->get<std::string>());
    if (s.empty()) return std::nullopt;
    if (auto v = parse_int(s)) return v;
  }
  throw HttpError(Reply::json_reply(
      coded_failure("Nieprawidlowy identyfikator kontaktu.", "sample_bad_contact_id"), 400));
}

}  // namespace

Reply api_preview(const Request& req) {
  const json body = json_body(req);
  json contact = {
      {"company", given_or(body, "company", "Nazwa firmy")},
      {"contact_name", given_or(body, "contact_name", "Anna")},
      {"city", given_or(body, "city", "Miasto")},
      {"sector", given_or(body, "sector", "Branza")},
      {"website", given_or(body, "website", PREVIEW_WEBSITE)},
  };
  Settings settings = get_settings();
  std::string reply_to = settings["reply_to"];
  if (reply_to.empty()) reply_to = settings["smtp_user"];
  if (reply_to.empty()) reply_to = PREVIEW_REPLY_TO;
  const std::string market = given_or(body, "market", "GB");
  return Reply::json_reply({
      {"subject", fill_tokens(json_text(body, "subject_tpl"), contact)},
      {"body", fill_tokens(json_text(body, "body_tpl"), contact)},
      {"footer", json_text(body, "footer")},
      {"unsub", unsub_block(PREVIEW_TOKEN, reply_to, market).line},
  });
}

Reply _list_sample(const Request& req, const GenerationDeps& deps) {
  const json body = json_body(req);
  const long long lid = req.path_id(0);
  const std::optional<long long> picked = picked_contact(body);
  json list;
  json contact;
  {
    // Everything is read first: the service call below may take a minute and holds nothing.
    Db conn = db();
    auto row = conn.query_one(
        "SELECT subject_tpl, body_tpl, market, read_website, ai_style, ai_length FROM lists "
        "WHERE id = ?1",
        lid);
    if (!row) return err_reply("no_such_list");
    list = std::move(*row);
    std::optional<json> found =
        picked
            ? conn.query_one("SELECT * FROM contacts WHERE id = ?1 AND list_id = ?2", *picked, lid)
            : conn.query_one(
                  "SELECT * FROM contacts WHERE list_id = ?1 AND status = 'pending' "
                  "ORDER BY id LIMIT 1",
                  lid);
    if (!found)
      return Reply::json_reply(
          picked
              ? coded_failure("Nie ma takiego kontaktu na tej liscie.", "sample_no_such_contact")
              : coded_failure("Na tej liscie nie ma oczekujacych kontaktow.", "sample_no_pending"),
          400);
    contact = std::move(*found);
  }
  Settings settings = get_settings();
  const bool read_website = row_whole(list, "read_website").value_or(0) != 0;
  Generation g = generate_body(settings["api_key"], json_text(list, "body_tpl"), contact,
                               json_text(list, "market"), settings["ai_provider"], read_website,
                               row_whole(list, "ai_style"), row_whole(list, "ai_length"), deps);
  return Reply::ok({
      {"contact_id", contact["id"]},
      {"subject", fill_tokens(json_text(list, "subject_tpl"), contact)},
      {"body", g.body},
      {"note", g.note ? json(*g.note) : json(nullptr)},
      {"diag", diag_json(g.diag)},
  });
}

}  // namespace pellora
