// Request heads as they arrive on a connection, and replies as they leave it.
#include "app/http_wire.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pellora {
namespace {

using State = RequestHead::State;

// Feeds raw request text to read_request_head and checks the state, the parsed fields and the
// refusal status, then compares the bytes write_reply produces. The reader looks at the whole
// buffer on every call: the same head with more bytes appended moves from Incomplete to Complete
// or Refused. Only a Complete head has its fields checked here, while a Refused one is judged by
// its status and reason. The tests share no state, so their order does not matter.
TEST(RequestHeadTest, WaitsForTheEmptyLineAndReadsTheRequest) {
  const std::string full =
      "POST /api/lists/7/template?t=abc&q=a+b%21&q=second HTTP/1.1\r\n"
      "Host: 127.0.0.1:5000\r\n"
      "Content-Length:  12 \r\n"
      "X-Empty:\r\n"
      "\r\n"
      "{\"a\": \"b\"}xx";
  // Every cut before the empty line is incomplete, never refused.
  const size_t head_end = full.find("\r\n\r\n") + 4;
  // Cut 0 is the empty buffer, and the last cut lacks only the final LF. Both must ask for more
  // bytes.
  for (size_t cut = 0; cut < head_end; ++cut)
    EXPECT_EQ(read_request_head(std::string_view(full).substr(0, cut)).state, State::Incomplete)
        << cut;
  RequestHead h = read_request_head(full);
  ASSERT_EQ(h.state, State::Complete) << h.reason;
  // The size covers the head with its empty line but not the body, so the 12 body bytes begin at
  // this offset.
  EXPECT_EQ(h.size, head_end);
  EXPECT_EQ(h.content_length, 12u);
  EXPECT_EQ(h.request.method, "POST");
  EXPECT_EQ(h.request.path, "/api/lists/7/template");
  EXPECT_EQ(h.request.param("t"), "abc");
  // The plus sign decodes to a space and %21 to an exclamation mark.
  EXPECT_EQ(h.request.param("q"), "a b!");  // the first value
  // The blanks around the value are trimmed, and the name is found whatever its letter case.
  EXPECT_EQ(h.request.header("content-length"), "12");
  // A field with an empty value still counts as present, so the test looks at the map and not at
  // the value.
  EXPECT_TRUE(h.request.headers.count("X-Empty"));
  EXPECT_FALSE(h.expect_continue);
}

TEST(RequestHeadTest, TolerantOfWhatOlderClientsSend) {
  struct Case {
    const char* what;
    std::string head;
    // As wide as the reader's own length, so the saturated maximum in the last case can be
    // compared.
    unsigned long long length;
  };
  // Repeated lengths are accepted only because they agree. A number too large for the type must
  // stop at the maximum, since wrapping would turn it into some smaller, believable length.
  const Case cases[] = {
      {"lines ended by LF alone", "GET / HTTP/1.1\nHost: a\n\n", 0},
      {"an empty line before the request", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 0},
      {"no length: an empty body", "POST /api/quit HTTP/1.1\r\nHost: a\r\n\r\n", 0},
      {"the same length twice",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 5},
      {"a length beyond 64 bits counts as too large",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       std::numeric_limits<unsigned long long>::max()},
  };
  for (const Case& c : cases) {
    RequestHead h = read_request_head(c.head);
    EXPECT_EQ(h.state, State::Complete) << c.what << ": " << h.reason;
    EXPECT_EQ(h.content_length, c.length) << c.what;
  }
  // The capital C in the value shows that it is matched without regard to letter case.
  RequestHead expect = read_request_head(
      "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_TRUE(expect.expect_continue);
}

TEST(RequestHeadTest, RefusesWhatTheSyntaxForbidsOrMakesTheLengthAmbiguous) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  // One valid Host line, so that a case fails for its named fault alone. The first two cases leave
  // it out or double it on purpose.
  const std::string h = "Host: a\r\n";
  // The NUL is added as a counted std::string, because a plain literal would end at it when
  // converted. The two limit cases build their length from the constants and so follow any change
  // to them.
  const Case cases[] = {
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\n" + h + h + "\r\n", 400},
      {"space before the colon", "GET / HTTP/1.1\r\n" + h + "Transfer-Encoding : chunked\r\n\r\n",
       400},
      {"space in a field name", "GET / HTTP/1.1\r\n" + h + "X Y: 1\r\n\r\n", 400},
      {"a folded line", "GET / HTTP/1.1\r\n" + h + "X-A: 1\r\n\t2\r\n\r\n", 400},
      {"NUL in a value", "GET / HTTP/1.1\r\n" + h + "X-A: 1" + std::string(1, '\0') + " 2\r\n\r\n",
       400},
      {"different lengths",
       "POST / HTTP/1.1\r\n" + h + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"a signed length", "POST / HTTP/1.1\r\n" + h + "Content-Length: +1\r\n\r\n", 400},
      {"a negative length", "POST / HTTP/1.1\r\n" + h + "Content-Length: -1\r\n\r\n", 400},
      {"length and transfer coding",
       "POST / HTTP/1.1\r\n" + h + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a tab in the request line", "GET\t/ HTTP/1.1\r\n" + h + "\r\n", 400},
      {"a space in the target", "GET /a b HTTP/1.1\r\n" + h + "\r\n", 400},
      {"a lower-case version", "GET / http/1.1\r\n" + h + "\r\n", 400},
      {"a malformed escape", "GET /%zz HTTP/1.1\r\n" + h + "\r\n", 400},
      {"an escaped NUL in the query", "GET /?t=%00 HTTP/1.1\r\n" + h + "\r\n", 400},
      {"another major version", "GET / HTTP/2.0\r\n" + h + "\r\n", 505},
      {"a request line over the limit",
       "GET /" + std::string(MAX_REQUEST_LINE, 'a') + " HTTP/1.1\r\n" + h + "\r\n", 414},
      {"a head over the limit",
       "GET / HTTP/1.1\r\n" + h + "X-Big: " + std::string(MAX_REQUEST_HEAD, 'b') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    RequestHead r = read_request_head(c.head);
    EXPECT_EQ(r.state, State::Refused) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_FALSE(r.reason.empty()) << c.what;
  }
  // The limits apply before the line ends, too: a client cannot make the server wait for more.
  EXPECT_EQ(read_request_head("GET /" + std::string(MAX_REQUEST_LINE + 10, 'a')).status, 414);
  // The request line is complete and short here, so the 431 can come only from the size of the
  // whole head.
  EXPECT_EQ(read_request_head("GET / HTTP/1.1\r\n" + h +
                              "X-Big: " + std::string(MAX_REQUEST_HEAD + 10, 'b'))
                .status,
            431);
}

TEST(ReplyWriterTest, WritesTheFramingItselfAndDropsFieldsThatCouldSplitTheReply) {
  Reply r = Reply::text("hello", 302);
  // Only Location may survive. The line break in a value and the space in a name drop those
  // fields, and the last two give way to the length and connection the writer sets.
  r.headers = {{"Location", "/"},
               {"X-Bad", "a\r\nSet-Cookie: stolen=1"},
               {"Bad Name", "x"},
               {"Content-Length", "999"},
               {"Connection", "keep-alive"}};
  const std::string out = write_reply(r, false);
  // The whole reply is compared, so the field order is fixed too: the writer's own fields first,
  // then those of the reply.
  EXPECT_EQ(out,
            "HTTP/1.1 302 Found\r\nServer: Pellora\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 5\r\nConnection: close\r\nLocation: /\r\n\r\nhello");
  // A HEAD reply announces the length of the body it leaves out.
  const std::string head = write_reply(Reply::text("hello"), true);
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos);
  // The output ends at the empty line, so no body follows the announced length.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

}  // namespace
}  // namespace pellora
