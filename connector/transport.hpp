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
#include "connector/byte_budget.hpp"
#include "connector/error.hpp"
#include "connector/proxy.hpp"
#include "connector/redact.hpp"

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
  // When set, the answer's body takes its bytes from this budget, shared
  // with other requests, block by block as they arrive (decoded, when the
  // answer has a content encoding). A block that does not fit fails the
  // request at once; so does a budget spent by another taker, also while
  // this request waits for its next block, and a request whose budget is
  // spent before it starts is never sent. A redirect's body is given back.
  std::shared_ptr<ByteBudget> body_budget;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, in the order received
  std::string body;     // gzip content encoding already decoded
  // Set when the answer was a redirect to another origin that the request
  // may not follow (it would carry its body there): why, naming no secret.
  // The status and headers are the redirect's; the body is empty.
  std::optional<std::string> refused_redirect;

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

// The largest answer body the client takes, after decoding, and the most a
// compressed result chunk may expand to: far beyond any answer or chunk of
// the service, and a bound for a server that would send without end.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
// The most a whole result may hold decoded, its inline rows and all its
// chunks together: the same bound, so that a result of many chunks takes no
// more than one answer could.
inline constexpr std::size_t kMaxResultBytes = kMaxBodyBytes;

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
  // The largest body an answer may have, decoded; a larger one fails the
  // request as soon as it passes this. Tests lower it.
  std::size_t max_body_bytes = kMaxBodyBytes;
  // The most one result may hold decoded, across its inline rows and every
  // chunk (connector/chunk). Tests lower it.
  std::size_t max_result_bytes = kMaxResultBytes;
};

// The HTTPS client of one warehouse connection: one I/O thread drives every
// request of the connection (login, queries, polls and the concurrent chunk
// downloads) over one pool of kept-alive connections.
//
// Fixed settings: HTTP/1.1 only; only http and https URLs; redirects
// followed by us, at most 10, and only to https URLs; a redirect to another
// origin carries no body and no header but Accept (a request whose body it
// would repeat, a 307 or 308, is refused); "Accept-Encoding: gzip" with the
// body decoded, bodies bounded by `max_body_bytes` and by a request's
// `body_budget`;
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

  // The bound of every answer's body; decoders of what arrives keep to it.
  std::size_t max_body_bytes() const;
  // The bound of a whole result's decoded rows.
  std::size_t max_result_bytes() const;

  // Has the I/O thread look at its requests now rather than at its next
  // wake: one whose body budget another taker spent stops at once.
  void wake();

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// HTTP's header checks, for every header the client sends: a name is a
// token (RFC 9110), a value holds no byte 0 to 8, 10 to 31 or 127 (a line
// break would end the header; the tab and bytes from 128 up are allowed).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// `transport.fetch(request)` as the warehouse client's requests take it: a
// request that cannot be sent or read is `Transport`, a redirect that the
// transport would not follow to another origin is `Url`.
ConnectorResult<HttpResponse> fetch_answer(Transport& transport, HttpRequest request);

}  // namespace vorn::connector
