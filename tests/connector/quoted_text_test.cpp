// What error texts show of the service's texts: no secret the client holds,
// in whatever form the service echoes it, and no control character.

#include <gtest/gtest.h>

#include <functional>

#include "base/utf8.hpp"
#include "connector/auth.hpp"
#include "connector/redact.hpp"
#include "connector/url.hpp"
#include "connector/warehouse_session.hpp"

namespace vorn::connector {
namespace {

using testing::FakeWarehouse;
using testing::kQueryRoute;
using testing::LoggedRequest;
using testing::Reply;

// Every secret holds this mark, which no encoding changes.
constexpr std::string_view kMark = "PLANTED";

// Each secret mixes characters that JSON, HTML and form encoding write differently (slash, quote,
// ampersand, less-than, é, space, plus, equals), so every encoded echo differs from the raw value.
const std::string kPassword = "PLANTED-pw/\"&<é 1";
const std::string kToken = "PLANTED-session+tok/=";
const std::string kMaster = "PLANTED-master-tok";
const std::string kQrmk = "PLANTEDqrmk+base64/key=";
const std::string kHeaderValue = "PLANTED-header-value";
// The credential and signature parameters both hold the mark, and the credential's slashes are
// percent-encoded.
const std::string kSignedQuery =
    "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=PLANTEDAKIA%2F20261216%2Fus%2Fs3"
    "&X-Amz-Expires=60&X-Amz-Signature=PLANTEDsig0123456789";

// The escapes a JSON writer may use, "\/" and "\u00e9" included.
std::string json_escaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The slash is escaped too, because JSON allows \/ and the masking must see through that form.
    if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0xC3 && i + 1 < text.size()) {  // the test's "é"
      out += fmt::format("\\u{:04x}", 0xC0 + (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string html_escaped(std::string_view text) {
  // é becomes a decimal entity by the same sum as in json_escaped: 0xE9 is &#233;. The slash
  // becomes &#x2F;.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '/') {
      out += "&#x2F;";
    } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < text.size()) {
      out += fmt::format("&#{};", 0xC0 + (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

// The request as a plain-text echo: its line, then its headers.
std::string echoed_request(const LoggedRequest& r) {
  // Header lines follow the request line without escaping, so an echo of this kind carries the
  // Authorization value as it was sent.
  std::string out = r.method + " " + r.target + "\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\n";
  return out + "\n" + r.body;
}

// The request's headers as `[[name, value], ...]`.
std::string header_pairs(const LoggedRequest& r) {
  std::string out = "[";
  for (const auto& [name, value] : r.headers) {
    // A size above 1 means a pair already follows the opening bracket, so a comma is needed.
    if (out.size() > 1) out += ',';
    out += "[\"" + json_escaped(name) + "\",\"" + json_escaped(value) + "\"]";
  }
  return out + "]";
}

Reply reply_of(int status, std::string body, std::string type = "application/json") {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(type);
  return reply;
}

// The texts of an error a user or a log may see.
std::vector<std::string> shown_texts(const ConnectorError& e) {
  // Four renderings: the display text, the debug text plain and with its flag set, and the message
  // after context is added. A secret must be absent from all of them.
  return {display_error(e), debug_format_error(e), debug_format_error(e, true),
          e.context("Failed to run").message()};
}

// A control character in the text as the terminal would get it.
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Tab and newline are allowed. Other C0 bytes and DEL count as controls.
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    // C1 controls U+0080 to U+009F are written in UTF-8 as 0xC2 followed by 0x80 to 0x9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// A service whose every answer can echo what it was sent: a login that
// gives the planted tokens, a query answer that names a chunk of its own.
struct EchoingService : ::testing::Test {
  // The service is given TLS files, matching the https protocol that client() configures.
  FakeWarehouse service{testing::tls_files()};
  testing::VirtualRuntime rt;

  // The chunk URL leads back to this service, so its GET /c route answers the download.
  std::string chunk_url() const { return service.url("/c?" + kSignedQuery); }
  std::string chunked_answer(bool headers) const {
    // One chunk and an empty rowset. With headers, the answer carries chunkHeaders holding
    // kHeaderValue, and without them a qrmk holding kQrmk, so each case holds one kind of chunk
    // secret.
    return R"({"success":true,"data":{"queryId":"q","rowtype":[{"name":"a","database":"",)"
           R"("schema":"","table":"","type":"text","nullable":true}],"rowset":[],"chunks":[)"
           R"({"url":")" +
           json_escaped(chunk_url()) +
           R"(","rowCount":1,"uncompressedSize":5,)"
           R"("compressedSize":5}],)" +
           (headers
                ? R"("chunkHeaders":{"x-fake-chunk-auth":")" + json_escaped(kHeaderValue) + "\"}"
                : R"("qrmk":")" + json_escaped(kQrmk) + "\"") +
           "}}";
  }

  ConnectorResult<ParvaneClient> client() {
    ParvaneClientConfig config;
    config.account = "acme";
    config.host = service.host();
    config.protocol = "https";
    config.port = static_cast<std::uint16_t>(service.port());
    // The password goes in through PasswordAuth, so the client holds kPassword from its creation.
    return new_client("alice", PasswordAuth{kPassword}, config, testing::loopback_settings());
  }

  void answer_logins_with(std::function<Reply(const LoggedRequest&)> handler) {
    service.route("POST", FakeWarehouse::kLoginTarget, std::move(handler));
  }
  void answer_logins() {
    answer_logins_with([](const LoggedRequest&) {
      // The token is JSON-escaped, so its slash arrives as \/. The master token is sent raw.
      return reply_of(200, R"({"data":{"token":")" + json_escaped(kToken) + R"(","masterToken":")" +
                               kMaster + R"("},"success":true})");
    });
  }
};

// Each shape of answer that echoes what the client holds, at the step of
// the conversation where the client holds it.
TEST_F(EchoingService, NoSecretTheClientHoldsReachesAnErrorInAnyForm) {
  using Handler = std::function<Reply(const LoggedRequest&)>;
  const std::string request_json = R"({"data":{"PASSWORD":")";
  struct Case {
    const char* name;
    // step picks the exchange the handler answers: the login, the query request, or the chunk
    // download with or without chunk headers.
    enum { Login, Query, Chunk, ChunkWithHeaders } step;
    Handler handler;
  };
  // Each handler echoes a secret in its own form: JSON string, HTML page with entities and form
  // encoding, plain header lines, header pairs, a redirect target, or an XML error.
  const std::vector<Case> cases = {
      {"login 400 echoing the request as a string", Case::Login,
       [](const LoggedRequest& r) {
         return reply_of(400,
                         R"({"error":"bad request","request":")" + json_escaped(r.body) + "\"}");
       }},
      {"login refused naming the password", Case::Login,
       [](const LoggedRequest&) {
         return reply_of(200, R"({"data":null,"message":"wrong password )" +
                                  json_escaped(kPassword) + R"(","success":false})");
       }},
      {"login HTML page, HTML-escaped and form-encoded", Case::Login,
       [](const LoggedRequest&) {
         return reply_of(500,
                         "<html><body><p>Login as " + html_escaped(kPassword) +
                             " failed</p><a href=\"/retry?password=" + form_encode(kPassword) +
                             "\">again</a></body></html>",
                         "text/html");
       }},
      {"query 401 plain text echoing the headers", Case::Query,
       [](const LoggedRequest& r) { return reply_of(401, echoed_request(r), "text/plain"); }},
      {"query 400 headers as pairs", Case::Query,
       [](const LoggedRequest& r) { return reply_of(400, header_pairs(r)); }},
      {"query refused naming both tokens", Case::Query,
       [](const LoggedRequest&) {
         return reply_of(200, R"({"success":false,"message":"token )" + json_escaped(kToken) +
                                  " after " + kMaster + R"( is stale"})");
       }},
      {"array form holding the token", Case::Query,
       [](const LoggedRequest&) {
         return reply_of(200, R"([null,")" + json_escaped(kToken) + R"(",true,"x","y"])");
       }},
      {"reader's message quoting the token", Case::Query,
       [](const LoggedRequest&) {
         return reply_of(200, R"({"success":")" + json_escaped(kToken) + "\"}");
       }},
      {"unsupported format naming the token", Case::Query,
       [](const LoggedRequest&) {
         return reply_of(200,
                         R"({"success":true,"data":{"queryId":"q","queryResultFormat":"arrow )" +
                             form_encode(kToken) + R"(","rowtype":[],"rowset":[]}})");
       }},
      {"redirect whose target names the token", Case::Query,
       [](const LoggedRequest&) {
         Reply reply = reply_of(302, "");
         // A redirect to another port whose path holds the form-encoded token.
         reply.headers = {{"Location", "http://127.0.0.1:1/" + form_encode(kToken)}};
         return reply;
       }},
      {"chunk host's XML error echoing the signed request", Case::Chunk,
       [](const LoggedRequest& r) {
         // substr(3) drops the leading "/c?", keeping only the signed query, which is then
         // HTML-escaped.
         std::string canonical = "GET\n/c\n" + html_escaped(r.target.substr(3)) + "\n";
         for (const auto& [name, value] : r.headers) canonical += name + ":" + value + "\n";
         return reply_of(403,
                         "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
                         "<SignatureProvided>PLANTEDsig0123456789</SignatureProvided>"
                         "<AWSAccessKeyId>PLANTEDAKIA/20261216/us/s3</AWSAccessKeyId>"
                         "<CanonicalRequest>" +
                             canonical + "</CanonicalRequest></Error>",
                         "application/xml");
       }},
      {"chunk host echoing its headers", Case::ChunkWithHeaders,
       [](const LoggedRequest& r) { return reply_of(403, echoed_request(r), "text/plain"); }},
      {"chunk served as XML holding the key", Case::Chunk,
       [](const LoggedRequest&) {
         return reply_of(200, "<Error><Key>" + kQrmk + "</Key></Error>", "application/xml");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ConnectorError> failure;
    {
      ConnectorResult<ParvaneClient> made = client();
      ASSERT_TRUE(made.has_value());
      if (c.step == Case::Login) {
        answer_logins_with(c.handler);
        ConnectorResult<ParvaneSession> session = create_session(*made);
        ASSERT_FALSE(session.has_value());
        failure = session.error();
      } else {
        answer_logins();
        ConnectorResult<ParvaneSession> session = create_session(*made);
        ASSERT_TRUE(session.has_value()) << display_error(session.error());
        const bool headers = c.step == Case::ChunkWithHeaders;
        service.route("POST", std::string(kQueryRoute), [&](const LoggedRequest& r) {
          // For chunk steps, the query answer names a chunk at GET /c, where c.handler answers.
          // For query steps, c.handler answers the query itself.
          return c.step == Case::Query ? c.handler(r) : reply_of(200, chunked_answer(headers));
        });
        service.route("GET", "/c", c.handler);
        ConnectorResult<std::vector<ParvaneRow>> rows = rt.query(*session, "select 1");
        ASSERT_FALSE(rows.has_value());
        failure = rows.error();
      }
    }
    for (const std::string& text : shown_texts(*failure)) {
      EXPECT_EQ(text.find(kMark), std::string::npos) << text;
    }
  }
}

// The C0 and C1 controls and DEL that answers carry, in every place a
// service's text is quoted.
TEST_F(EchoingService, ControlCharactersFromAnswersAreShownEscaped) {
  // An OSC title sequence ending in BEL, then a CSI clear-screen, CR, DEL and the C1 CSI byte pair
  // 0xC2 0x9B.
  const std::string title = "\x1b]0;owned\x07";
  const std::string clear =
      "\x1b[2J\r\x7f\xc2\x9b"
      "1m";
  const std::string noise = title + "x" + clear;
  const std::string json_noise = "\\u001b]0;owned\\u0007x\\u001b[2J\\r\\u007f\\u009b1m";
  struct Case {
    const char* name;
    std::function<Reply(const LoggedRequest&)> handler;
    bool quoted_decoded;  // the error holds the text with its escapes undone
  };
  // For the reader's message, the error does not hold the decoded text, so only the control check
  // applies to it.
  const std::vector<Case> cases = {
      {"status with a plain body",
       [&](const LoggedRequest&) { return reply_of(500, noise, "text/plain"); }, true},
      {"refusal message",
       [&](const LoggedRequest&) {
         return reply_of(200, R"({"success":false,"message":")" + json_noise + "\"}");
       },
       true},
      {"unreadable answer", [&](const LoggedRequest&) { return reply_of(200, "{" + noise); }, true},
      {"reader's message",
       [&](const LoggedRequest&) { return reply_of(200, R"({"success":")" + json_noise + "\"}"); },
       false},
      {"unsupported format",
       [&](const LoggedRequest&) {
         return reply_of(200, R"({"success":true,"data":{"queryId":"q","queryResultFormat":")" +
                                  json_noise + R"(","rowtype":[],"rowset":[]}})");
       },
       true},
  };
  // Logs in once, and each case then only replaces the query route.
  answer_logins();
  ConnectorResult<ParvaneClient> made = client();
  ASSERT_TRUE(made.has_value());
  ConnectorResult<ParvaneSession> session = create_session(*made);
  ASSERT_TRUE(session.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.route("POST", std::string(kQueryRoute), c.handler);
    ConnectorResult<std::vector<ParvaneRow>> rows = rt.query(*session, "select 1");
    ASSERT_FALSE(rows.has_value());
    for (const std::string& text : shown_texts(rows.error())) {
      EXPECT_FALSE(holds_control_character(text)) << text;
    }
    if (c.quoted_decoded) {
      EXPECT_NE(display_error(rows.error()).find("\\u{1b}]0;owned\\u{7}x\\u{1b}[2J"),
                std::string::npos)
          << display_error(rows.error());
    }
  }

  // A cell that does not convert is quoted the same way.
  service.route("POST", std::string(kQueryRoute), [&](const LoggedRequest&) {
    return reply_of(200, R"({"success":true,"data":{"queryId":"q","rowtype":[{"name":"n",)"
                         R"("database":"",)"
                         R"("schema":"","table":"","type":"fixed","nullable":true}],)"
                         R"("rowset":[[")" +
                             json_noise + R"("]]}})");
  });
  ConnectorResult<std::vector<ParvaneRow>> rows = rt.query(*session, "select 1");
  ASSERT_TRUE(rows.has_value()) << display_error(rows.error());
  // The rows load, and the failure comes only when the text cell is converted to i64.
  ConnectorResult<std::int64_t> n = (*rows)[0].get_i64("n");
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(display_error(n.error()),
            "decode error: '\\u{1b}]0;owned\\u{7}x\\u{1b}[2J\\r\\u{7f}\\u{9b}1m' is not i64");
}

TEST(HeldSecrets, EveryFormOfAValueIsMaskedWhileItIsHeld) {
  const std::string secret = "s3cr3t/valu\"e&é+";
  {
    SecretHold hold;
    hold.add({secret, "pw", ""});
    // Each case writes the secret in another encoding, among them upper-case hex escapes and named
    // HTML entities, and each must become *** whole.
    const std::pair<std::string, std::string> cases[] = {
        {"raw " + secret + " end", "raw *** end"},
        {"json " + json_escaped(secret), "json ***"},
        {"json \\u0073\\u0033cr3t\\/valu\\\"e&\\u00E9+", "json ***"},
        {"url " + form_encode(secret), "url ***"},
        {"url s3cr3t%2fvalu%22e%26%c3%a9%2B", "url ***"},
        {"html " + html_escaped(secret), "html ***"},
        {"html s3cr3t&sol;valu&#34;e&amp;&#xE9;&plus;", "html ***"},
        // Short values go only as whole words.
        {"pw=pw&pwd=1 \"pw\" pwned", "***=***&pwd=1 \"***\" pwned"},
        {"no secret here", "no secret here"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_held_secrets(in), out) << in;
    // A value that starts like an escape of itself ("%25" is "%").
    SecretHold percent;
    percent.add({"100%25off-coupon"});
    // "100%2525off-coupon" decodes once to the held value, so it is masked whole as well.
    EXPECT_EQ(mask_held_secrets("a 100%25off-coupon b"), "a *** b");
    EXPECT_EQ(mask_held_secrets("a 100%2525off-coupon b"), "a *** b");
  }
  // Gone with the last hold.
  EXPECT_EQ(mask_held_secrets("raw " + secret), "raw " + secret);

  // Copies share what they hold.
  std::optional<SecretHold> first(std::in_place);
  // second.add(*first) shares first's values, so they stay masked after first is reset.
  // body_for_error applies the same masking.
  first->add({"shared-secret-value"});
  SecretHold second;
  second.add(*first);
  first.reset();
  EXPECT_EQ(body_for_error("x shared-secret-value"), "x ***");
}

// A short value stands alone by the characters beside it, an escape read
// as the character it stands for.
TEST(HeldSecrets, AShortValueStandsAloneByTheDecodedCharactersBesideIt) {
  SecretHold hold;
  hold.add({"hunter2"});
  const std::pair<std::string, std::string> cases[] = {
      {"pw%3Dhunter2%26x", "pw%3D***%26x"},
      {R"({\u0022pw\u0022:\u0022hunter2\u0022})", R"({\u0022pw\u0022:\u0022***\u0022})"},
      {"pw\\nhunter2\\n", "pw\\n***\\n"},
      {"pw&#61;hunter2&amp;x", "pw&#61;***&amp;x"},
      {"hunter2", "***"},
      // Inside a longer word, however it is written, it stays.
      {"hunter2x xhunter2 %41hunter2 hunter2%41 \\u0041hunter2 hunter2\\u0041 hunter2&#65;",
       "hunter2x xhunter2 %41hunter2 hunter2%41 \\u0041hunter2 hunter2\\u0041 hunter2&#65;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_held_secrets(in), out) << in;
}

// A held value across the end of what a long body's masking looks at goes
// whole, though masking shrinks the text before it into the part shown.
TEST(HeldSecrets, AValueAcrossTheLookedWindowShowsNoPart) {
  SecretHold hold;
  hold.add({"s3cr3tPassw0rd"});
  // The padding places the value around the 16384-byte end of the window that body_for_error
  // examines. Masking the run of A's under "token" to *** shortens the text, which moves the value
  // into the shown part.
  for (const std::size_t pad : {16358, 16360, 16370, 16380}) {
    SCOPED_TRACE(pad);
    for (const std::string& spelled :
         {std::string("s3cr3tPassw0rd"), std::string("\\u0073\\u0033cr3tPassw0rd")}) {
      const std::string body = R"({"token":")" + std::string(pad, 'A') + R"(","e":")" + spelled +
                               "\"}" + std::string(20000, ' ');
      const std::string shown = body_for_error(body);
      EXPECT_EQ(shown.find("s3cr"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("cr3t"), std::string::npos) << shown;
      // The A run is not a held value, yet it shows masked under the token key.
      EXPECT_TRUE(shown.starts_with(R"({"token":"***")")) << shown;
    }
  }
}

// A long run of backslashes, each a possible start of an escape, with
// values held that hold a backslash or none.
TEST(HeldSecrets, ALongRunOfBackslashesIsMaskedAsAnyText) {
  SecretHold hold;
  hold.add({"back\\slash-secret", "other-secret-value", "pw"});
  // 16 KiB of backslashes, each a possible start of an escape.
  const std::string run(16 * 1024, '\\');
  EXPECT_EQ(mask_held_secrets(run), run);
  // The held value appears with its backslash doubled, as JSON writes it, right after the run, and
  // is still found.
  EXPECT_EQ(mask_held_secrets(run + "back\\\\slash-secret pw"), run + "*** ***");
  EXPECT_EQ(mask_held_secrets("pw" + run + "\\\"other-secret-value"), "***" + run + "\\\"***");
  // The run is longer than kMessageBodyLimit, so it is cut to that many bytes and followed by its
  // total size. Nothing in it is masked.
  EXPECT_EQ(body_for_error(run), run.substr(0, kMessageBodyLimit) + "… (16384 bytes in all)");
}

// A held value that is not valid UTF-8 is matched in the bytes as they
// came, before the text is made valid for the message.
TEST(HeldSecrets, AValueThatIsNotUtf8IsMaskedToo) {
  SecretHold hold;
  // Starting with 0xFF and ending in the lone lead byte 0xC3, the held value is not valid UTF-8.
  hold.add({"\xffraw-secret\xc3"});
  // The raw and percent-encoded forms mask whole. When 0xA9 follows the value's 0xC3, the mask
  // takes 0xC3 and the orphaned 0xA9 becomes U+FFFD (EF BF BD). With 0xFE in place of 0xFF nothing
  // matches, and both invalid bytes become U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"x \xffraw-secret\xc3 y", "x *** y"},
      {"x %FFraw-secret%c3 y", "x *** y"},
      {"x \xffraw-secret\xc3\xa9 y", "x ***\xef\xbf\xbd y"},
      {"x \xferaw-secret\xc3 y", "x \xef\xbf\xbdraw-secret\xef\xbf\xbd y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(body_for_error(in), out) << in;
  // Past the 16 KiB looked at, once masking shrinks the text before it.
  const std::string shown =
      body_for_error(R"({"token":")" + std::string(16358, 'A') +
                     "\",\"e\":\"\xffraw-secret\xc3\"}" + std::string(20000, ' '));
  // Masking "token" moves the value into the shown part, and it appears only as ***.
  EXPECT_NE(shown.find(R"("e":"***)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("raw"), std::string::npos) << shown;
}

TEST(HeldSecrets, SignedQueriesGiveTheirSignatures) {
  // First comes the query without its fragment, then the credential parameter's value, raw and
  // percent-decoded. The expiry parameter and "sig" give nothing on their own.
  const std::vector<std::string> got =
      signed_query_secrets("https://h/c?X-Amz-Expires=60&sig=ab&X-Amz-Credential=AK%2F1%2Fs3x#f");
  const std::vector<std::string> expected = {
      "X-Amz-Expires=60&sig=ab&X-Amz-Credential=AK%2F1%2Fs3x", "AK%2F1%2Fs3x", "AK/1/s3x"};
  EXPECT_EQ(got, expected);
  const std::vector<std::string> named = signed_query_secrets("https://h/c?Signature=abc&x=1");
  EXPECT_EQ(named, (std::vector<std::string>{"Signature=abc&x=1", "abc"}));
  // A URL with no query gives no secrets.
  EXPECT_TRUE(signed_query_secrets("https://h/c").empty());
}

TEST(HeldSecrets, ControlCharactersAreWrittenVisibly) {
  // Tab and newline stay, ESC, DEL and C1 0x9B are escaped, the no-break space U+00A0 is kept, and
  // the lone 0xFF becomes U+FFFD.
  EXPECT_EQ(escape_control_characters("a\tb\nc\x1b[2J\x7f\xc2\x9b\xc2\xa0\xff"),
            "a\tb\nc\\u{1b}[2J\\u{7f}\\u{9b}\xc2\xa0\xef\xbf\xbd");
  EXPECT_EQ(refused_value("\x1b\xc2\x85"), "\"\\u{1b}\\u{85}\"");
}

}  // namespace
}  // namespace vorn::connector
