/*
 * Reads proxy settings through an injected environment lookup and chooses a proxy for each
 * request. from_environment takes each variable through read_pair and then check_proxy, which
 * parses it with libcurl's URL API and checks its scheme and host; no_proxy is kept as raw text.
 * proxy_for picks the scheme's own proxy or the catch-all, then asks no_proxy_matches. That
 * function walks the comma-separated entries and compares the host by CIDR range, exact IP address
 * or domain suffix, with parse_ip, in_range and split_port doing the parsing.
 */
#include "connector/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/escape.hpp"
#include "base/text_case.hpp"
#include "connector/curl_url.hpp"

namespace vorn::connector {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lower-case name wins. A set but empty value falls through as if unset, and upper_allowed
// false skips the upper-case name entirely.
std::optional<std::string> read_pair(const EnvLookup& env, const std::string& lower,
                                     const std::string& upper, bool upper_allowed = true) {
  if (auto value = env(lower); value && !value->empty()) return value;
  if (!upper_allowed) return std::nullopt;
  if (auto value = env(upper); value && !value->empty()) return value;
  return std::nullopt;
}

using detail::CurlUrl;

Result<std::string> check_proxy(const std::string& variable, std::string value) {
  if (value.find("://") == std::string::npos) value = "http://" + value;
  Result<const CurlLibrary*> curl = curl_library();
  if (!curl) return std::unexpected(curl.error());
  CurlUrl url(**curl);
  if (url.handle == nullptr) return fail("out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it does not itself support, so the list
  // below alone decides which schemes pass.
  const CURLUcode code =
      (*curl)->url_set(url.handle, CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    return fail("the proxy in {} is not a valid URL: {}", variable, (*curl)->url_strerror(code));
  }
  const std::string scheme = to_lower_ascii(url.part(CURLUPART_SCHEME));
  static constexpr std::array kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (const char* s : kSchemes) known = known || scheme == s;
  if (!known) {
    return fail("the proxy in {} has the unsupported scheme \"{}\"", variable,
                escape_controls(scheme));
  }
  if (url.part(CURLUPART_HOST).empty()) {
    return fail("the proxy in {} names no host", variable);
  }
  // The text is returned as given, with any added prefix, not in libcurl's normalized form.
  return value;
}

// An IP address as 16 bytes (IPv4 mapped into the last four) and its width.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

// inet_pton needs a NUL-terminated string, hence the copy. IPv4 is tried first and lands in bytes
// 12 to 15 with the rest zero; bits tells the two families apart.
std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string copy(text);
  IpAddress ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data() + 12) == 1) {
    ip.bits = 32;
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.bits = 128;
    return ip;
  }
  return std::nullopt;
}

bool in_range(const IpAddress& host, const IpAddress& network, int prefix) {
  if (host.bits != network.bits || prefix < 0 || prefix > network.bits) return false;
  const int start = network.bits == 32 ? 12 * 8 : 0;
  for (int bit = 0; bit < prefix; ++bit) {
    const int at = start + bit;
    const int mask = 0x80 >> (at % 8);
    if ((host.bytes[at / 8] & mask) != (network.bytes[at / 8] & mask)) return false;
  }
  return true;
}

// Splits "name:port", "[v6]:port" and "v6" into the address part and its port.
std::pair<std::string_view, std::optional<std::uint16_t>> split_port(std::string_view entry) {
  std::optional<std::uint16_t> port;
  // A port counts only when its whole text is digits that fit 16 bits. Otherwise, e.g. "host:" or
  // "host:70000", the address is still split off but has no port, so it matches any port.
  const auto parse_port = [&](std::string_view digits) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) port = value;
  };
  // "[::1]:8080" gives "::1" and 8080; without a closing bracket the whole entry is returned as
  // the address.
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, port};
    if (close + 1 < entry.size() && entry[close + 1] == ':') parse_port(entry.substr(close + 2));
    return {entry.substr(1, close - 1), port};
  }
  const std::size_t colon = entry.find(':');
  // Exactly one colon means name:port; more colons, as in a bare IPv6 address, mean no port.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    parse_port(entry.substr(colon + 1));
    return {entry.substr(0, colon), port};
  }
  return {entry, port};
}

}  // namespace

EnvLookup process_environment() {
  // Each call reads the current value and copies it out of the process environment.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<ProxySettings> ProxySettings::from_environment(const EnvLookup& env) {
  ProxySettings settings;
  // Any REQUEST_METHOD value, even an empty one, marks a CGI process.
  const bool cgi = env("REQUEST_METHOD").has_value();
  const auto take = [&](std::optional<std::string>& slot, const std::string& lower,
                        const std::string& upper, bool upper_allowed) -> Status {
    std::optional<std::string> value = read_pair(env, lower, upper, upper_allowed);
    if (!value) return {};
    // Looked up again only to name, in error messages, the variable the value came from.
    const std::string& name = env(lower) && !env(lower)->empty() ? lower : upper;
    Result<std::string> checked = check_proxy(name, std::move(*value));
    if (!checked) return std::unexpected(checked.error());
    slot = std::move(*checked);
    return {};
  };
  // The variables are checked in this order, and the first bad one fails the whole read.
  if (Status s = take(settings.http, "http_proxy", "HTTP_PROXY", !cgi); !s) {
    return std::unexpected(s.error());
  }
  if (Status s = take(settings.https, "https_proxy", "HTTPS_PROXY", true); !s) {
    return std::unexpected(s.error());
  }
  if (Status s = take(settings.all, "all_proxy", "ALL_PROXY", true); !s) {
    return std::unexpected(s.error());
  }
  // no_proxy is stored unchecked; when unset it is the empty text, which matches no host.
  settings.no_proxy = read_pair(env, "no_proxy", "NO_PROXY").value_or("");
  return settings;
}

std::optional<std::string> ProxySettings::proxy_for(std::string_view scheme, std::string_view host,
                                                    std::uint16_t port) const {
  const std::string lower = to_lower_ascii(scheme);
  // Every scheme except https, compared case-insensitively, uses the http slot; all is the
  // fallback for either.
  const std::optional<std::string>& own = lower == "https" ? https : http;
  const std::optional<std::string>& chosen = own ? own : all;
  if (!chosen) return std::nullopt;
  // no_proxy is consulted only when some proxy would otherwise be used.
  if (no_proxy_matches(no_proxy, host, port)) return std::nullopt;
  return chosen;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host, std::uint16_t port) {
  // The host is normalized like the entries: lower-cased, with brackets and trailing dots removed,
  // so "Example.COM." compares as "example.com".
  std::string name = to_lower_ascii(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  const std::optional<IpAddress> host_ip = parse_ip(name);

  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    // A CIDR entry needs an IP host and a fully numeric prefix, else it is skipped; its port is
    // never compared.
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
      const std::optional<IpAddress> network = parse_ip(entry.substr(0, slash));
      int prefix = -1;
      const std::string_view digits = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (!network || !host_ip || ec != std::errc() || end != digits.data() + digits.size()) {
        continue;
      }
      if (in_range(*host_ip, *network, prefix)) return true;
      continue;
    }

    auto [address, entry_port] = split_port(entry);
    // An entry with a port applies to that port only; one without applies to every port.
    if (entry_port && *entry_port != port) continue;
    if (const std::optional<IpAddress> ip = parse_ip(address)) {
      // An address entry matches only an IP host of the same family with equal bytes, never a host
      // name.
      if (host_ip && host_ip->bits == ip->bits && host_ip->bytes == ip->bytes) return true;
      continue;
    }
    // "*.example.com", ".example.com" and "example.com" all reduce to "example.com".
    std::string domain = to_lower_ascii(address);
    if (domain.starts_with("*.")) domain.erase(0, 2);
    while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (domain.empty()) continue;
    if (name == domain) return true;
    // A suffix counts only at a label boundary: "a.example.com" matches "example.com", while
    // "badexample.com" does not.
    if (name.size() > domain.size() && name.ends_with(domain) &&
        name[name.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace vorn::connector
