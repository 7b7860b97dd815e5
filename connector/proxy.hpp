#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::connector {

// Reads one environment variable; empty when it is not set. Injectable so
// that tests never touch the process environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
EnvLookup process_environment();

// The proxies of the environment, read once when an HTTPS client is built.
//
// For each variable the lower-case name is read first, then the upper-case
// one; a variable set to the empty text counts as unset. In a CGI process
// (REQUEST_METHOD set) the upper-case HTTP_PROXY is ignored: a client's
// "Proxy:" request header reaches a CGI script under that very name.
struct ProxySettings {
  std::optional<std::string> http;   // for http:// URLs (http_proxy, HTTP_PROXY)
  std::optional<std::string> https;  // for https:// URLs (https_proxy, HTTPS_PROXY)
  std::optional<std::string> all;    // for both when the one above is unset (all_proxy, ALL_PROXY)
  std::string no_proxy;              // hosts reached directly (no_proxy, NO_PROXY)

  // Reads and checks the variables. A proxy without a scheme is taken as
  // http://; schemes other than http, https, socks4, socks4a, socks5 and
  // socks5h are refused.
  static Result<ProxySettings> from_environment(const EnvLookup& env);

  // The proxy URL for a request to scheme://host:port, or empty to connect
  // directly.
  std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host,
                                       std::uint16_t port) const;
};

// Whether `host` (a name, an IPv4 address, or an IPv6 address with or
// without brackets) on `port` is listed in a NO_PROXY text: entries
// separated by commas, each "*", a domain (with or without a leading "." or
// "*."; it also covers its subdomains), an IP address, or an IP range in
// CIDR form; a domain or address may carry ":port" to match that port only.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host, std::uint16_t port);

}  // namespace vorn::connector
