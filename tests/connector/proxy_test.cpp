/*
 * Checks how proxy settings are read from an environment supplied as a lookup function, and how a
 * NO_PROXY list decides that a host goes direct. Each test builds its environment with proxy_env
 * and passes it to ProxySettings::from_environment. It then asks proxy_for, or calls
 * no_proxy_matches, with a scheme, host and port, and compares the proxy URL or the direct/proxied
 * answer with the expected one.
 */
#include "connector/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::connector {
namespace {

// Wraps a fixed map as an EnvLookup, so a test controls exactly which variables exist. A name
// absent from the map yields nullopt, while a name mapped to "" yields an empty string, which
// from_environment is expected to treat as unset.
EnvLookup proxy_env(std::map<std::string, std::string> vars) {
  // The map is moved into the capture, so the lookup owns its copy and stays valid after proxy_env
  // returns.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ProxySettingsTest, ChoosesTheVariableOfTheSchemeThenAllProxy) {
  const ProxySettings both =
      ProxySettings::from_environment(proxy_env({
                                          {"HTTP_PROXY", "plain:3128"},
                                          {"HTTPS_PROXY", "http://secure:8080"},
                                          {"ALL_PROXY", "socks5h://any:1080"},
                                      }))
          .value();
  EXPECT_EQ(both.proxy_for("http", "example.com", 80), "http://plain:3128");
  EXPECT_EQ(both.proxy_for("https", "example.com", 443), "http://secure:8080");

  const ProxySettings all_only =
      ProxySettings::from_environment(proxy_env({{"all_proxy", "http://any:1"}})).value();
  EXPECT_EQ(all_only.proxy_for("https", "example.com", 443), "http://any:1");
  EXPECT_EQ(all_only.proxy_for("http", "example.com", 80), "http://any:1");

  // With no variables at all, from_environment still succeeds and every request goes direct.
  const ProxySettings none = ProxySettings::from_environment(proxy_env({})).value();
  EXPECT_EQ(none.proxy_for("https", "example.com", 443), std::nullopt);
}

TEST(ProxySettingsTest, LowerCaseFirstEmptyIsUnsetAndCgiIgnoresUpperCaseHttpProxy) {
  const ProxySettings lower = ProxySettings::from_environment(proxy_env({
                                                                  {"https_proxy", "http://lower:1"},
                                                                  {"HTTPS_PROXY", "http://upper:2"},
                                                                  {"http_proxy", ""},
                                                                  {"HTTP_PROXY", "http://upper:3"},
                                                              }))
                                  .value();
  // https_proxy wins over HTTPS_PROXY, so lower:1 is used, not upper:2.
  EXPECT_EQ(lower.proxy_for("https", "h", 443), "http://lower:1");
  EXPECT_EQ(lower.proxy_for("http", "h", 80), "http://upper:3");

  const ProxySettings cgi = ProxySettings::from_environment(proxy_env({
                                                                {"REQUEST_METHOD", "GET"},
                                                                {"HTTP_PROXY", "http://evil:1"},
                                                            }))
                                .value();
  // REQUEST_METHOD marks a CGI environment. There the server fills HTTP_* variables from request
  // headers, so a Proxy header would arrive as HTTP_PROXY. The upper-case name is therefore
  // ignored and http goes direct.
  EXPECT_EQ(cgi.proxy_for("http", "h", 80), std::nullopt);
}

TEST(ProxySettingsTest, RefusesUnusableProxies) {
  // Turns a parse outcome into one comparable string: "ok" on success, otherwise the error's
  // message.
  const auto message = [](std::map<std::string, std::string> vars) {
    Result<ProxySettings> settings = ProxySettings::from_environment(proxy_env(std::move(vars)));
    return settings ? std::string("ok") : settings.error().message();
  };
  // The message names both the variable and the refused scheme.
  EXPECT_EQ(message({{"HTTPS_PROXY", "ftp://proxy:21"}}),
            "the proxy in HTTPS_PROXY has the unsupported scheme \"ftp\"");
  // The password of a proxy URL never shows in the message.
  const std::string bad = message({{"http_proxy", "http://user:secret@[bad"}});
  // The unclosed IPv6 bracket makes the URL unparsable. The message names the variable, and the
  // check below requires that the password from the user-info part is not repeated in it.
  EXPECT_TRUE(bad.starts_with("the proxy in http_proxy is not a valid URL")) << bad;
  EXPECT_EQ(bad.find("secret"), std::string::npos);
}

TEST(NoProxyTest, MatchesNamesAddressesRangesAndPorts) {
  struct Case {
    const char* no_proxy;
    const char* host;
    std::uint16_t port;
    bool direct;
  };
  // A suffix entry matches only at a label boundary, so example.com covers api.example.com but not
  // badexample.com. "*.example.com" still covers bare example.com. Case and a trailing dot on the
  // host do not matter. An entry with a port matches only that port. CIDR ranges apply only to IP
  // hosts, so ten.example stays proxied. An empty list matches nothing.
  const Case cases[] = {
      {"*", "anything.example", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {".example.com", "api.example.com", 443, true},
      {"*.example.com", "example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {"EXAMPLE.com", "Api.Example.COM.", 443, true},
      {"a.test, example.com ,b.test", "example.com", 443, true},
      {"example.com:8443", "example.com", 443, false},
      {"example.com:8443", "example.com", 8443, true},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"127.0.0.1", "127.0.0.2", 80, false},
      {"10.0.0.0/8", "10.20.30.40", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"::1", "[::1]", 80, true},
      {"[::1]:8080", "::1", 8080, true},
      {"fd00::/8", "fd12::5", 80, true},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"", "example.com", 443, false},
  };
  for (const Case& c : cases) {
    // The stream message names the list, host and port, so a failing row can be told apart from
    // the others.
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host, c.port), c.direct)
        << "NO_PROXY=" << c.no_proxy << " host " << c.host << ":" << c.port;
  }
  // The same rule goes through proxy_for. db.internal.test falls under internal.test and goes
  // direct, while elsewhere.test still gets the https proxy.
  const ProxySettings settings = ProxySettings::from_environment(proxy_env({
                                                                     {"HTTPS_PROXY", "http://p:1"},
                                                                     {"NO_PROXY", "internal.test"},
                                                                 }))
                                     .value();
  EXPECT_EQ(settings.proxy_for("https", "db.internal.test", 443), std::nullopt);
  EXPECT_EQ(settings.proxy_for("https", "elsewhere.test", 443), "http://p:1");
}

}  // namespace
}  // namespace vorn::connector
