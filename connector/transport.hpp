#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "connector/proxy.hpp"

namespace vorn::connector {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, in the order received
  std::string body;     // gzip content encoding already decoded

  // The first header of that name (ASCII case ignored), if any.
  const std::string* header(std::string_view name) const;
};

namespace detail {
struct ResponseSlot;
}

// An answer that is on its way. `get` waits for it and takes it; on a
// worker of a runtime the wait runs the runtime's queued tasks meanwhile.
// Dropping it leaves the request to finish; its answer is thrown away.
class PendingResponse {
 public:
  PendingResponse() = default;

  Result<HttpResponse> get();
  bool ready() const;

 private:
  friend class Transport;
  explicit PendingResponse(std::shared_ptr<detail::ResponseSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::ResponseSlot> slot_;
};

struct TransportSettings {
  // How long a connection may take to be made.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // A request fails when no byte has moved in either direction for this long.
  std::chrono::milliseconds stall_timeout = std::chrono::minutes(5);
  // Where the proxy variables come from.
  EnvLookup env = process_environment();
  // Tests only: PEM certificates to trust instead of the built-in public
  // roots. Verification itself cannot be switched off.
  std::optional<std::string> test_trust_roots;
};

// The HTTPS client of one warehouse connection: one I/O thread drives every
// request of the connection (login, queries, polls and the concurrent chunk
// downloads) over one pool of kept-alive connections.
//
// Fixed settings: HTTP/1.1 only; only http and https URLs; redirects
// followed by us, at most 10, and only to https URLs (credentials are not
// carried to another origin); "Accept-Encoding: gzip" with the body decoded;
// TLS 1.2 or later, chain and host name verified against the built-in roots;
// proxies from the environment, chosen per request and per redirect; idle
// connections kept for 90 seconds; TCP keep-alive probes after 15 seconds.
// The verbose trace of the HTTP library is never turned on: it would print
// the Authorization header.
class Transport {
 public:
  static Result<std::shared_ptr<Transport>> create(TransportSettings settings = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Queues a request. Safe to call from any thread, also while other
  // requests are in flight.
  PendingResponse send(HttpRequest request);
  // `send` and wait.
  Result<HttpResponse> fetch(HttpRequest request) { return send(std::move(request)).get(); }

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A URL as it may appear in a message: scheme, host, port and path; user
// name, password, query and fragment left out, as they can hold secrets
// (pre-signed URLs carry their signature in the query).
std::string url_for_message(std::string_view url);

// Removes the query and fragment of every URL inside a text.
std::string strip_url_queries(std::string_view text);

// How much of an answer's body a message may quote.
inline constexpr std::size_t kMessageBodyLimit = 1024;

// The body cut to `kMessageBodyLimit` bytes (at a UTF-8 character
// boundary), with a note of the full size when something was cut.
std::string body_for_message(std::string_view body);

}  // namespace vorn::connector
