/*
 * Checks the connector's URL layer through its public functions. build_base_url turns an account
 * and an optional host, protocol and port into a base Url or an error. Url::parse and join resolve
 * references against that base, same_origin and origin compare endpoints, and form_encode escapes
 * query values. Most checks compare the rendered text or the displayed error message exactly, so
 * changing the wording of any error breaks them.
 */
#include "connector/url.hpp"

#include <gtest/gtest.h>

namespace vorn::connector {
namespace {

// Each case yields either a Url whose text() must match, or an error whose display_error text must
// match once "error: " is put in front of it.
TEST(Url, BaseUrls) {
  struct Case {
    const char* account;
    std::optional<std::string> host, protocol;
    std::optional<std::uint16_t> port;
    const char* expected;  // text, or the error message after "error: "
  };
  // The rows cover these inputs: the default host built from the account, a dotted account kept
  // whole as leading labels, protocol and port dropped when there is no host, and a host with and
  // without them. They also cover accounts refused for a character outside the allowed set, or for
  // being empty.
  const Case cases[] = {
      {"acme", std::nullopt, std::nullopt, std::nullopt, "https://acme.parvane.cloud/"},
      {"acme.eu-west.aws", std::nullopt, std::nullopt, std::nullopt,
       "https://acme.eu-west.aws.parvane.cloud/"},
      // Protocol and port belong to a host: without one they are dropped.
      {"acme", std::nullopt, "http", 8080, "https://acme.parvane.cloud/"},
      {"acme", "127.0.0.1", "http", 8080, "http://127.0.0.1:8080/"},
      {"acme", "example.test", std::nullopt, std::nullopt, "https://example.test/"},
      {"acme", "example.test", "file", 8080, "error: url error: invalid base url port"},
      {"evil.com#", std::nullopt, std::nullopt, std::nullopt,
       "error: url error: the account may hold only letters, digits, '.', '_' and '-'"},
      {"a/b", std::nullopt, std::nullopt, std::nullopt,
       "error: url error: the account may hold only letters, digits, '.', '_' and '-'"},
      {"", std::nullopt, std::nullopt, std::nullopt,
       "error: url error: the account may hold only letters, digits, '.', '_' and '-'"},
  };
  for (const Case& c : cases) {
    ConnectorResult<Url> url = build_base_url(c.account, c.host, c.protocol, c.port);
    // Folding success and failure into one string lets a single expected column hold both; the
    // account is streamed into any mismatch so the failing row is named.
    std::string got = url ? url->text() : "error: " + display_error(url.error());
    EXPECT_EQ(got, c.expected) << c.account;
  }
}

TEST(Url, ResolvesReferencesAndAppendsQueryPairs) {
  Url base = *Url::parse("https://acme.parvane.cloud");
  Url login = *base.join("session/v1/login-request");
  // The query is opened before any pair is added, and the bare "?" it leaves is checked on its
  // own.
  login.open_query();
  EXPECT_EQ(login.text(), "https://acme.parvane.cloud/session/v1/login-request?");
  // Names and values are form-encoded, so "wh one" becomes "wh+one" and "a&b" becomes "a%26b"; an
  // "&" inside a value cannot start a new pair.
  login.append_query_pair("warehouse", "wh one");
  login.append_query_pair("databaseName", "a&b");
  EXPECT_EQ(
      login.text(),
      "https://acme.parvane.cloud/session/v1/login-request?warehouse=wh+one&databaseName=a%26b");

  // A path that does not end in "/" loses its last segment.
  Url nested = *Url::parse("http://127.0.0.1:9000/api/v2");
  EXPECT_EQ(nested.join("queries/v1/query-request")->text(),
            "http://127.0.0.1:9000/api/queries/v1/query-request");
  // A leading "/" replaces the whole path, so the "api" segment goes too.
  EXPECT_EQ(nested.join("/queries/abc")->text(), "http://127.0.0.1:9000/queries/abc");
  // An absolute reference keeps nothing of the base, not even its scheme or port.
  EXPECT_EQ(nested.join("https://other.test/x")->text(), "https://other.test/x");

  // Text with no scheme fails to parse, and the result converts to false.
  EXPECT_FALSE(Url::parse("not a url"));
}

// Origins compare scheme and host without regard to case, and an explicit default port counts as
// no port. ":443" on https matches, while port 8443, plain http, or a host that only begins with
// the base host do not.
TEST(Url, OneOriginRuleCaseAndDefaultPortsIgnored) {
  const struct {
    const char* other;
    bool same;
  } cases[] = {
      {"https://acme.parvane.cloud:443/q", true}, {"https://ACME.Parvane.Cloud/q?x=1", true},
      {"HTTPS://acme.parvane.cloud/", true},      {"https://acme.parvane.cloud:8443/q", false},
      {"http://acme.parvane.cloud/q", false},     {"https://acme.parvane.cloud.evil.test/q", false},
  };
  const Url base = *Url::parse("https://acme.parvane.cloud");
  for (const auto& c : cases) EXPECT_EQ(base.same_origin(*Url::parse(c.other)), c.same) << c.other;
  // The test expects origin() of a bracketed IPv6 host with an explicit port 80 to equal one made
  // from an upper-case scheme. make_origin and parse must therefore normalise the scheme the same
  // way.
  EXPECT_EQ(Url::parse("http://[::1]:80/x")->origin(), make_origin("HTTP", "[::1]", 80));
}

TEST(Url, AccountsMustMakeAHostName) {
  // 253 characters is the limit for a whole host name; an account this long passes only when a
  // host of its own is given.
  const std::string longest(253, 'a');
  // The account host's name ("{account}.parvane.cloud") keeps to 253 too.
  const std::string longest_for_its_host(253 - 1 - service_domain.size(), 'a');
  for (const std::string& good :
       {std::string("acme"), std::string("acme-1.eu_west.aws"), longest_for_its_host}) {
    ConnectorResult<Url> url = build_base_url(good, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(url.has_value()) << good;
    EXPECT_LE(url->host().size(), 253u);
  }
  // With an explicit host the account is not part of any host name, so only the 253 limit applies.
  EXPECT_TRUE(build_base_url(longest, "127.0.0.1", std::nullopt, std::nullopt).has_value());
  ConnectorResult<Url> too_long_for_its_host =
      build_base_url(longest_for_its_host + "a", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(too_long_for_its_host.has_value());
  // The limit of 239 shows that the service domain and its dot take 14 of the 253 characters. The
  // message quotes just the first 64 characters of the account, then "…" and the byte count.
  EXPECT_EQ(display_error(too_long_for_its_host.error()),
            "url error: the account \"" + std::string(64, 'a') +
                "\"… (240 bytes) is longer than 239 characters, the most a host name under "
                "parvane.cloud leaves for it");
  // Empty labels, such as a leading, trailing or doubled dot, and labels that start or end with
  // '-' are all refused with this one message.
  const std::string labels =
      "url error: the account \"{}\" must be names joined by single dots, none of them starting "
      "or ending with '-'";
  const struct {
    std::string account;
    std::string message;
  } refused[] = {
      {"-", fmt::format(fmt::runtime(labels), "-")},
      {".", fmt::format(fmt::runtime(labels), ".")},
      {"..", fmt::format(fmt::runtime(labels), "..")},
      {"a..b", fmt::format(fmt::runtime(labels), "a..b")},
      {".acme", fmt::format(fmt::runtime(labels), ".acme")},
      {"acme-", fmt::format(fmt::runtime(labels), "acme-")},
      {"acme.-eu", fmt::format(fmt::runtime(labels), "acme.-eu")},
      {longest + "a",
       "url error: the account \"" + std::string(64, 'a') +
           "\"… (254 bytes) is longer than 253 characters, the most a host name may have"},
  };
  for (const auto& c : refused) {
    // With a host of its own the account is still checked.
    for (const std::optional<std::string>& host :
         {std::optional<std::string>(), std::optional<std::string>("127.0.0.1")}) {
      ConnectorResult<Url> url = build_base_url(c.account, host, std::nullopt, std::nullopt);
      ASSERT_FALSE(url.has_value()) << c.account;
      EXPECT_EQ(display_error(url.error()), c.message);
    }
  }
  // A huge account is quoted once, cut short.
  const std::string huge(100000, 'x');
  // The braces give empty optionals. A 100000-character account fails the length rule, and the
  // test requires its quote to be cut so the message stays under 200 bytes.
  const std::string message = display_error(build_base_url(huge, {}, {}, {}).error());
  EXPECT_LT(message.size(), 200u) << message;
}

TEST(Url, FormEncoding) {
  // Letters, digits, '*', '-', '.' and '_' pass unchanged.
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  // A space becomes '+', and every other byte becomes %XX in upper-case hex. "é" is two UTF-8
  // bytes, so it gives %C3%A9.
  EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace vorn::connector
