// Request bodies as the route handlers read them: nesting is bounded before any parser runs.
#include <gtest/gtest.h>

#include <string>

#include "core/http.h"

namespace pellora {
namespace {

// Wraps inner in the given number of arrays: nested(2) gives "[[1]]". With an empty inner the
// innermost array is empty.
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<size_t>(levels), '[') + inner +
         std::string(static_cast<size_t>(levels), ']');
}

Request with_body(std::string body) {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// Runs read and returns the status of the reply carried by an HttpError, or 0 when read returns
// normally. Exceptions of other types pass through and fail the test.
int refusal_status(const std::function<void()>& read) {
  try {
    read();
  } catch (const HttpError& e) {
    return e.reply.status;
  }
  return 0;
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* what;
    std::string text;
    bool within;
  };
  // The object around nested() is a level of its own, so MAX_JSON_DEPTH - 1 arrays inside it just
  // reach the limit. In the sibling case the depth goes 1 + 63 = 64, back to 1, then 1 + 64 = 65,
  // one past the 64 allowed.
  const Case cases[] = {
      {"flat object", R"({"a": "b", "n": 1})", true},
      {"the deepest allowed", "{\"a\":" + nested(MAX_JSON_DEPTH - 1) + "}", true},
      {"one level too deep", "{\"a\":" + nested(MAX_JSON_DEPTH) + "}", false},
      {"objects count as arrays do", std::string(65, '{'), false},
      {"brackets inside a string", "{\"csv\": \"" + nested(500) + "\"}", true},
      {"an escaped quote does not end the string",
       "{\"csv\": \"x\\\"" + std::string(500, '[') + "\"}", true},
      {"an escaped backslash does end it", "{\"csv\": \"x\\\\\"," + nested(100) + "}", false},
      {"closing brackets alone never go below zero", std::string(100, ']') + nested(64), true},
      {"deep after a sibling closed", "[" + nested(63) + "," + nested(64) + "]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.what;
}

TEST(JsonDepth, DeepBodiesAreRefusedWith400ByBothBodyReaders) {
  // The body that used to overflow the stack once a handler wrote the value back as text.
  const std::string crash = "{\"lang\":" + nested(100000, "") + "}";
  // 70 arrays and the object make 71 levels, only a little past the limit.
  const std::string as_value = "{\"name\": " + nested(70) + "}";
  for (const std::string& body : {crash, as_value}) {
    Request req = with_body(body);
    EXPECT_EQ(refusal_status([&] { json_body(req); }), 400);
    EXPECT_EQ(refusal_status([&] { json_body_lenient(req); }), 400);
  }
  try {
    json_body(with_body(crash));
  } catch (const HttpError& e) {
    EXPECT_NE(json::parse(e.reply.body)["error"].get<std::string>().find("nested too deeply"),
              std::string::npos);
  }
}

TEST(JsonDepth, OrdinaryBodiesStillRead) {
  // A flat body goes through the fast reader, a nested one through the general parser.
  EXPECT_EQ(json_body(with_body(R"({"csv": "[[[[", "n": 2})"))["csv"], "[[[[");
  // Ten arrays plus the object are 11 levels, within the limit, and json_text gives the value back
  // as the same compact text.
  json moderate = json_body(with_body("{\"ids\": " + nested(10) + "}"));
  EXPECT_EQ(json_text(moderate, "ids"), nested(10));
  // The lenient reader turns valid JSON of another shape into an empty object.
  EXPECT_EQ(json_body_lenient(with_body("[1, 2]")), json::object());
  EXPECT_EQ(json_body(with_body("")), json::object());
}

}  // namespace
}  // namespace pellora
