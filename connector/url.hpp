#pragma once

// URLs for the warehouse client: parse an absolute URL, resolve a reference
// against a base, set a port, append form-encoded query pairs. Built on the
// HTTP library's URL parser; failures carry that parser's message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "connector/error.hpp"

namespace vorn::connector {

// Where a request goes, as far as its credentials are concerned: the scheme
// and the host in ASCII lower case (a host without IPv6 brackets), the port
// written in the URL or else the scheme's default. Two URLs are of the same
// origin when these are equal; the transport, the poll URL check and the
// chunk download all ask this one rule.
struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

Origin make_origin(std::string_view scheme, std::string_view host,
                   std::optional<std::uint16_t> port);

class Url {
 public:
  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  // An absolute URL; anything else is the parser's error.
  static Result<Url> parse(std::string_view text);

  // `reference` resolved against this URL (RFC 3986): an absolute reference
  // stands alone, a path replaces the last segment of this URL's path.
  Result<Url> join(std::string_view reference) const;

  // False when this URL cannot carry a port (a file URL, or one without a
  // host); the URL is then unchanged.
  bool set_port(std::uint16_t port);

  // Opens the query (the URL gains a "?" even when no pair follows) and
  // appends the pairs, each name and value form-encoded.
  void append_query_pair(std::string_view name, std::string_view value);
  void open_query();

  std::string text() const;
  std::string scheme() const;
  std::string host() const;
  // The port written in the URL, else the scheme's default; absent when
  // neither is known.
  std::optional<std::uint16_t> port() const;

  // Where this URL leads, for the same-origin rule below.
  Origin origin() const;
  // Same origin: where a request may carry the session token.
  bool same_origin(const Url& other) const { return origin() == other.origin(); }

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  bool empty_query_ = false;  // opened, with no pair yet
};

// application/x-www-form-urlencoded: ASCII letters, digits, "*", "-", "."
// and "_" as they are, a space as "+", every other byte as "%XX".
std::string form_encode(std::string_view text);

// An account becomes the first labels of a host name: at most
// kMaxAccountLength characters, only letters, digits, ".", "_" and "-", and
// every dot-separated label non-empty and neither starting nor ending with
// "-". Anything else could point the login at another host.
inline constexpr std::size_t kMaxAccountLength = 253;
bool is_valid_account(std::string_view account);

// The most a host name may have; the account host ("{account}.{service_domain}")
// is held to it too.
inline constexpr std::size_t kMaxHostNameLength = 253;

// "https://{account}.{service_domain}" without a host (an account too long
// for that host name is a `Url` error); else
// "{protocol or https}://{host}", with the port when one is given.
ConnectorResult<Url> build_base_url(std::string_view account,
                                    const std::optional<std::string>& host,
                                    const std::optional<std::string>& protocol,
                                    std::optional<std::uint16_t> port);

}  // namespace vorn::connector
