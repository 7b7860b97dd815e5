/*
 * Runs HTTP requests through libcurl's multi interface on one I/O thread and hands each answer
 * back through a shared slot. `Transport::send` parses the URL, queues a `Transfer` in `incoming`
 * under the mutex and wakes the multi handle. `run` takes the queue and gives each transfer an
 * easy handle in `start`. It drives the transfers with `multi_perform` and passes each one that
 * ends to `finish`, which follows a redirect by restarting the same `Transfer` or else fills its
 * `ResponseSlot`. After that it stops transfers whose body budget is spent or that have stalled,
 * and polls until the next stall deadline. `PendingResponse::get` waits on the slot and, on a
 * runtime worker, runs queued tasks while it waits.
 */
#include "connector/transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/text_case.hpp"
#include "connector/curl_library.hpp"
#include "connector/curl_url.hpp"
#include "connector/root_certificates.hpp"
#include "connector/runtime.hpp"
#include "connector/url.hpp"

namespace vorn::connector {

namespace {

using SteadyClock = std::chrono::steady_clock;

// `finish` refuses a redirect once `redirects` has reached this, so ten redirects are followed and
// the eleventh redirect answer is an error.
constexpr int kMaxRedirects = 10;
// Passed as CURLOPT_MAXAGE_CONN: an idle cached connection older than this many seconds is not
// reused.
constexpr long kIdleConnectionSeconds = 90;
// Keep-alive probes start after 15 idle seconds and repeat every 15 seconds; `on_socket` sets the
// probe count.
constexpr long kKeepAliveIdleSeconds = 15;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 3;
// Far above what one connection's downloads need; the cache of idle
// connections should not close connections the next chunk could reuse.
constexpr long kConnectionCacheSize = 1024;

// Whole seconds read as seconds, anything else as milliseconds: 30000 gives "30 seconds", 1000
// gives "1 second", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) {
    const auto seconds = d.count() / 1000;
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("{} ms", d.count());
}

// The parts of a URL that the transport looks at.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without IPv6 brackets
  std::uint16_t port = 0;
  Origin origin;
  std::string shown;  // for messages
};

using detail::CurlUrl;

// CURLU_NON_SUPPORT_SCHEME lets libcurl parse any scheme, so an unknown one reaches the scheme
// check below and gets its own message. The shown form has no credentials and no query, which
// keeps tokens out of messages.
Result<UrlParts> parse_url(const CurlLibrary& curl, std::string_view text) {
  CurlUrl url(curl);
  if (url.handle == nullptr) return fail("out of memory");
  const std::string copy(text);
  const CURLUcode code =
      curl.url_set(url.handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    return fail("invalid URL {}: {}", url_for_message(text), curl.url_strerror(code));
  }
  UrlParts parts;
  parts.scheme = to_lower_ascii(url.part(CURLUPART_SCHEME));
  parts.host = url.part(CURLUPART_HOST);
  // An IPv6 host comes back as "[::1]"; the brackets are cut so it compares with the proxy rules
  // and the origin as "::1".
  if (parts.host.size() >= 2 && parts.host.front() == '[') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  const std::string port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.port = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  // Unlike `host`, the shown host keeps its brackets, and the port is shown only when the URL
  // wrote one.
  std::string shown = parts.scheme + "://" + url.part(CURLUPART_HOST);
  if (const std::string own_port = url.part(CURLUPART_PORT); !own_port.empty()) {
    shown += ":" + own_port;
  }
  shown += url.part(CURLUPART_PATH);
  parts.shown = std::move(shown);
  parts.origin = make_origin(parts.scheme, parts.host, parts.port);
  if (parts.scheme != "http" && parts.scheme != "https") {
    return fail("unsupported URL scheme \"{}\" in {}: only http and https are allowed",
                parts.scheme, parts.shown);
  }
  if (parts.host.empty()) return fail("the URL {} names no host", parts.shown);
  return parts;
}

// Whether a request to an http:// URL through `proxy` is sent to the proxy
// whole (a proxy without a scheme is an HTTP one); an https:// URL is
// tunnelled, and a SOCKS proxy only ever connects.
bool proxy_takes_whole_url(std::string_view url_scheme, std::string_view proxy) {
  if (url_scheme != "http") return false;
  const std::size_t colon = proxy.find("://");
  if (colon == std::string_view::npos) return true;
  const std::string scheme = to_lower_ascii(proxy.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

// A URL whose query is empty ("?" with nothing after it, as a login's) keeps
// it on the request line. libcurl 7 sends it to a server as written but
// drops it from the whole URL that it sends a proxy; libcurl 8 drops it
// from both. For such a URL, the request target that libcurl would send
// with the "?" put back: the path, or the whole URL for a proxy that takes
// it (see above); none for any other URL, which libcurl sends as it is.
std::optional<std::string> empty_query_target(const CurlLibrary& curl, const std::string& text,
                                              bool whole_url) {
  const std::size_t question = text.find('?');
  const std::size_t hash = text.find('#');
  if (question == std::string::npos || question + 1 != std::min(hash, text.size())) {
    return std::nullopt;
  }
  CurlUrl url(curl);
  // Parsing again confirms that libcurl sees the query as empty too; a URL it cannot parse is left
  // to the normal request path.
  if (url.handle == nullptr ||
      url.set(CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      !url.part(CURLUPART_QUERY).empty()) {
    return std::nullopt;
  }
  if (!whole_url) return url.part(CURLUPART_PATH) + "?";
  // What libcurl sends a proxy: no fragment, no user, no default port.
  url.set(CURLUPART_FRAGMENT, nullptr, 0);
  url.set(CURLUPART_USER, nullptr, 0);
  url.set(CURLUPART_PASSWORD, nullptr, 0);
  std::string whole = url.part(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (whole.empty()) return std::nullopt;
  if (whole.back() != '?') whole += '?';
  return whole;
}

}  // namespace

// A name must be a token: digits, ASCII letters and the listed punctuation. The `u != 0` guard is
// needed because strchr matches the terminating NUL, so a NUL byte would otherwise pass.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool token = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                       (u != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!token) return false;
  }
  return true;
}

// Control characters other than tab are rejected, and so is DEL; CR and LF therefore cannot add
// header lines. Bytes of 0x80 and above pass, and an empty value is valid.
bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

// A refused redirect arrives from the transport as a successful response with `refused_redirect`
// set, so it must be checked here to become a URL error rather than an answer.
ConnectorResult<HttpResponse> fetch_answer(Transport& transport, HttpRequest request) {
  Result<HttpResponse> response = transport.fetch(std::move(request));
  // The client's own messages quote what the service sent (a redirect's
  // target, libcurl's detail), so they take the same rule as its bodies.
  if (!response) {
    return std::unexpected(ConnectorError::transport(error_for_message(response.error())));
  }
  if (response->refused_redirect) {
    return std::unexpected(ConnectorError::url(body_for_error(*response->refused_redirect)));
  }
  return std::move(*response);
}

// Returns the first header whose name matches without regard to ASCII case, or nullptr; the
// pointer lives only as long as the `headers` vector is unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

namespace detail {

// The meeting point of one request: the I/O thread writes `result` through `set`, and the
// `PendingResponse` holding the other reference reads it.
struct ResponseSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<HttpResponse>> result;
  std::vector<std::function<void()>> wakers;

  // The wakers are swapped out under the lock and called after it is released, so no runtime waker
  // runs while the slot's mutex is held; `done` wakes threads that wait without a runtime.
  void set(Result<HttpResponse> value) {
    std::vector<std::function<void()>> to_wake;
    {
      std::scoped_lock lock(mutex);
      result = std::move(value);
      to_wake.swap(wakers);
    }
    done.notify_all();
    for (const auto& wake : to_wake) wake();
  }

  // This is called inside a runtime wait's predicate, with the runtime's lock held, so the lock
  // order there is runtime before slot; `set` never holds the slot lock while it wakes, which
  // keeps the two orders from meeting.
  bool ready() {
    std::scoped_lock lock(mutex);
    return result.has_value();
  }
};

}  // namespace detail

// The waker is registered under the slot mutex together with the result check, so a concurrent
// `set` either sees the waker or has already stored the result. After the helping wait the plain
// wait below returns at once; off a worker it is the only wait. Resetting `slot_` makes a second
// call fail with "already taken".
Result<HttpResponse> PendingResponse::get() {
  if (!slot_) return fail("the answer was already taken");
  if (const std::optional<HelpingWait> helping = HelpingWait::on_current_worker()) {
    {
      std::scoped_lock lock(slot_->mutex);
      if (!slot_->result) slot_->wakers.push_back(helping->waker());
    }
    helping->wait([&] { return slot_->ready(); });
  }
  std::unique_lock lock(slot_->mutex);
  slot_->done.wait(lock, [&] { return slot_->result.has_value(); });
  Result<HttpResponse> result = std::move(*slot_->result);
  lock.unlock();
  slot_.reset();
  return result;
}

// False once the answer has been taken by `get`.
bool PendingResponse::ready() const {
  return slot_ && slot_->ready();
}

// One request on its way, through all of its redirects.
struct Transfer {
  // One per `send`; the same object carries the request through every redirect hop, and `start`
  // resets the per-hop fields each time.
  explicit Transfer(const CurlLibrary& library) : curl(library) {}

  const CurlLibrary& curl;
  HttpRequest request;
  UrlParts url;
  int redirects = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpHeaders response_headers;
  std::string body;
  // Replaced by the transport's `max_body_bytes` setting in `start` before any body arrives.
  std::size_t max_body = kMaxBodyBytes;
  bool body_too_large = false;
  // What this hop's body took from the request's body budget, and whether
  // the budget refused one of its blocks.
  std::size_t budget_taken = 0;
  bool refused_by_budget = false;
  // libcurl writes its detailed message here; `start` clears it for each hop and `curl_failure`
  // prefers it to the generic text.
  char error[CURL_ERROR_SIZE] = {};
  // Updated by the header, body and progress callbacks; `check_stalls` and `next_wake` measure the
  // stall timeout from it.
  SteadyClock::time_point last_activity;
  // The byte counts last seen by `on_progress`; only a change in them counts as activity.
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  // Made together with the transfer and shared with the `PendingResponse` that `send` returns, so
  // the caller's side lives on after the transfer is destroyed.
  std::shared_ptr<detail::ResponseSlot> slot = std::make_shared<detail::ResponseSlot>();

  // Safe to call repeatedly; it runs at the start of each hop and before a result is delivered, so
  // the easy handle is gone by the time the waiter sees the answer.
  void release_handle() {
    if (easy != nullptr) curl.easy_cleanup(easy);
    easy = nullptr;
    if (header_list != nullptr) curl.slist_free_all(header_list);
    header_list = nullptr;
  }
  ~Transfer() { release_handle(); }
};

// `incoming` and `stopping` are the only state other threads touch; `active` maps each easy handle
// to its transfer so that the multi handle's done messages find their transfer.
struct Transport::Impl {
  const CurlLibrary* curl = nullptr;
  TransportSettings settings;
  ProxySettings proxies;
  std::string roots;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  bool stopping = false;                           // guarded by mutex

  // Owned by the I/O thread.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  std::thread io;

  // Runs after `~Transport` has joined the I/O thread, or after a failed `create`, so the multi
  // handle is no longer in use.
  ~Impl() {
    if (multi != nullptr) curl->multi_cleanup(multi);
  }

  void run();
  Status start(Transfer& transfer);
  void finish(std::unique_ptr<Transfer> transfer, CURLcode code);
  void fail_transfer(std::unique_ptr<Transfer> transfer, Error error);
  Error curl_failure(const Transfer& transfer, CURLcode code) const;
  void check_stalls();
  void stop_spent();
  std::chrono::milliseconds next_wake() const;
};

namespace {

// libcurl calls this once per header line, the status line and the blank final line included; the
// blank line has no colon and is skipped. "Content-Type:  text/plain\r\n" becomes name
// "Content-Type" and value "text/plain". Returning `length` tells libcurl that the whole line was
// taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->last_activity = SteadyClock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a 100 Continue, say): only the last one counts.
    transfer->response_headers.clear();
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  transfer->response_headers.push_back(
      HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
  return length;
}

// The size test is written as `length > max_body - body.size()` because `body.size()` never
// exceeds `max_body`, so it cannot wrap: with a limit of 100 and 90 bytes kept, a 20-byte piece is
// refused. Returning 0 makes libcurl end the transfer with CURLE_WRITE_ERROR, and `finish` then
// reads the flags set here.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->last_activity = SteadyClock::now();
  // The pieces come decoded, so this also bounds what a small compressed
  // body expands to; a short count ends the transfer.
  if (length > transfer->max_body - transfer->body.size()) {
    transfer->body_too_large = true;
    return 0;
  }
  if (ByteBudget* budget = transfer->request.body_budget.get()) {
    if (!budget->take(length)) {
      transfer->refused_by_budget = true;
      return 0;
    }
    // Counted so that `start` can give these bytes back to the budget if this hop turns out to be
    // a redirect.
    transfer->budget_taken += length;
  }
  transfer->body.append(data, length);
  return length;
}

// libcurl calls this periodically even when nothing moves, so only a change in the download or
// upload count refreshes `last_activity`; returning 0 lets the transfer continue.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(user);
  if (down != transfer->seen_down || up != transfer->seen_up) {
    transfer->seen_down = down;
    transfer->seen_up = up;
    transfer->last_activity = SteadyClock::now();
  }
  return 0;
}

// Applied only to the sockets of main connections; the result of setsockopt is ignored, so a
// system without TCP_KEEPCNT still connects.
int on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    // The probe count has no option of its own in this libcurl.
    const int probes = kKeepAliveProbes;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
  }
  return CURL_SOCKOPT_OK;
}

// Other 3xx answers, such as 300 or 304, are not followed and come back to the caller as the final
// answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why a request stopped when its body budget was spent.
Error budget_spent_error(const Transfer& transfer) {
  return Error(fmt::format("{} {}: stopped: the answers bounded together with it passed {} bytes",
                           transfer.request.method, transfer.url.shown,
                           transfer.request.body_budget->cap()));
}

// A request without a budget is never spent.
bool budget_is_spent(const Transfer& transfer) {
  return transfer.request.body_budget && transfer.request.body_budget->spent();
}

}  // namespace

// Runs for the first hop and again for each redirect; when it fails, the easy handle it made stays
// in `transfer.easy` for `fail_transfer` to release.
Status Transport::Impl::start(Transfer& transfer) {
  transfer.release_handle();
  transfer.response_headers.clear();
  // A redirect's body is dropped here, and what it took goes back.
  if (transfer.budget_taken > 0) transfer.request.body_budget->give_back(transfer.budget_taken);
  transfer.budget_taken = 0;
  transfer.refused_by_budget = false;
  transfer.body.clear();
  transfer.max_body = settings.max_body_bytes;
  transfer.body_too_large = false;
  transfer.error[0] = '\0';
  transfer.seen_down = 0;
  transfer.seen_up = 0;
  transfer.last_activity = SteadyClock::now();

  CURL* easy = curl->easy_init();
  if (easy == nullptr) return fail("could not create an HTTP request handle");
  transfer.easy = easy;
  const HttpRequest& request = transfer.request;

  for (const HttpHeader& h : request.headers) {
    if (!is_valid_header_name(h.name)) return fail("invalid HTTP header name \"{}\"", h.name);
    if (!is_valid_header_value(h.value)) return fail("invalid value of the HTTP header {}", h.name);
    // "Name;" is how the HTTP library sends a header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    transfer.header_list = curl->slist_append(transfer.header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  transfer.header_list = curl->slist_append(transfer.header_list, "Expect:");

  const std::optional<std::string> proxy =
      proxies.proxy_for(transfer.url.scheme, transfer.url.host, transfer.url.port);
  // CURL_BLOB_NOCOPY makes libcurl read `roots` in place; `roots` is an `Impl` member and so
  // outlives every handle that uses it.
  const curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  bool ok = true;
  // Once a setopt fails, `ok` stays false and the calls after it are skipped; the one failure is
  // reported at the end.
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl->easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
  set(CURLOPT_URL, request.url.c_str());
  // The empty-query target has to match how the proxy will be addressed: a whole absolute URL, or
  // only the path.
  const bool whole_url = proxy && proxy_takes_whole_url(transfer.url.scheme, *proxy);
  if (const auto target = empty_query_target(*curl, request.url, whole_url)) {
    set(CURLOPT_REQUEST_TARGET, target->c_str());
  }
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_HTTPHEADER, transfer.header_list);
  set(CURLOPT_ERRORBUFFER, transfer.error);

  // Proxies are ours to choose; the empty texts also keep the HTTP library
  // from reading the environment itself.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots_blob);
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots_blob);

  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  set(CURLOPT_SOCKOPTFUNCTION, &on_socket);

  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

  // A body is sent with an explicit size, so a body with NUL bytes goes out whole. Another method
  // with a body, such as PUT, keeps the body and only changes the verb; libcurl reads the body
  // from `transfer.request`, which stays alive for the hop.
  const std::string& method = request.method;
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!ok) return fail("could not set up the HTTP request");
  // From here on the multi handle drives the transfer, and `run` learns of its end through
  // `multi_info_read`.
  if (curl->multi_add_handle(multi, easy) != CURLM_OK) {
    return fail("could not start the HTTP request");
  }
  return {};
}

Error Transport::Impl::curl_failure(const Transfer& transfer, CURLcode code) const {
  std::string detail = transfer.error[0] != '\0' ? transfer.error : curl->easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  detail = strip_url_queries(detail);
  std::string what;
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      what = "the connection broke before the whole answer arrived";
      break;
    case CURLE_COULDNT_CONNECT:
      what = "could not connect";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      what = fmt::format("no connection within {}", duration_text(settings.connect_timeout));
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      what = "the server's certificate could not be verified";
      break;
    default:
      what = "the request failed";
      break;
  }
  return Error(
      fmt::format("{} {}: {}: {}", transfer.request.method, transfer.url.shown, what, detail));
}

void Transport::Impl::fail_transfer(std::unique_ptr<Transfer> transfer, Error error) {
  transfer->release_handle();
  transfer->slot->set(std::unexpected(std::move(error)));
}

// The handle leaves the multi handle before anything else. A body refusal and a size refusal both
// reach libcurl as CURLE_WRITE_ERROR, so the flags decide: a budget refusal is checked before the
// size refusal, and both before the generic failure.
void Transport::Impl::finish(std::unique_ptr<Transfer> transfer, CURLcode code) {
  CURL* easy = transfer->easy;
  curl->multi_remove_handle(multi, easy);
  if (code == CURLE_WRITE_ERROR && transfer->refused_by_budget) {
    Error error = budget_spent_error(*transfer);
    fail_transfer(std::move(transfer), std::move(error));
    return;
  }
  if (code == CURLE_WRITE_ERROR && transfer->body_too_large) {
    Error error(
        fmt::format("{} {}: the answer's body is larger than {} bytes, the most this client "
                    "takes",
                    transfer->request.method, transfer->url.shown, transfer->max_body));
    fail_transfer(std::move(transfer), std::move(error));
    return;
  }
  if (code != CURLE_OK) {
    Error error = curl_failure(*transfer, code);
    fail_transfer(std::move(transfer), std::move(error));
    return;
  }
  long status = 0;
  curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  // libcurl computes the redirect target, resolved against the current URL, even though
  // FOLLOWLOCATION is off; a redirect status without a Location header falls through and is
  // delivered as the answer.
  curl->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);

  if (is_redirect(status) && location != nullptr) {
    const std::string next_url = location;
    const std::string from = transfer->url.shown;
    if (transfer->redirects >= kMaxRedirects) {
      Error error(fmt::format("{} {}: too many redirects (more than {})", transfer->request.method,
                              from, kMaxRedirects));
      fail_transfer(std::move(transfer), std::move(error));
      return;
    }
    Result<UrlParts> next = parse_url(*curl, next_url);
    if (!next) {
      Error error(fmt::format("{} {}: redirect to an invalid URL: {}", transfer->request.method,
                              from, next.error().message()));
      fail_transfer(std::move(transfer), std::move(error));
      return;
    }
    // Every redirect must land on https, even one from an http URL.
    if (next->scheme != "https") {
      Error error(
          fmt::format("{} {}: refused a redirect to {}: redirects may only go to "
                      "https URLs",
                      transfer->request.method, from, next->shown));
      fail_transfer(std::move(transfer), std::move(error));
      return;
    }
    HttpRequest& request = transfer->request;
    // 303 always, and 301 and 302 after a POST, continue as a GET without
    // the body, as browsers do; 307 and 308 repeat the request as it was.
    const bool to_get = (status == 303 && request.method != "HEAD") ||
                        ((status == 301 || status == 302) && request.method == "POST");
    const bool same_origin = next->origin == transfer->url.origin;
    // A cross-origin redirect that would resend the body is not an error here: the caller gets a
    // response carrying the status, the headers and `refused_redirect`. A cross-origin redirect
    // without a body, or one that turns into a GET, goes ahead.
    if (!same_origin && request.body && !to_get) {
      // The body (a login's holds the password) stays with its origin.
      HttpResponse refused;
      refused.status = status;
      refused.headers = std::move(transfer->response_headers);
      refused.refused_redirect = fmt::format(
          "{} {}: refused a {} redirect to another origin, {}: the request's body and "
          "credentials go only to the origin they were meant for",
          request.method, from, status, next->shown);
      transfer->release_handle();
      transfer->slot->set(std::move(refused));
      return;
    }
    if (to_get) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return equals_ignoring_ascii_case(h.name, "Content-Type") ||
               equals_ignoring_ascii_case(h.name, "Content-Length");
      });
    }
    if (!same_origin) {
      // Credentials belong to the origin they were meant for, and so do
      // headers whose names say nothing (a chunk's key under any name):
      // only Accept goes along.
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return !equals_ignoring_ascii_case(h.name, "Accept");
      });
    }
    // The next hop starts on the same `Transfer` with a fresh easy handle, so it is entered in
    // `active` again under that handle's key.
    request.url = next_url;
    transfer->url = std::move(*next);
    ++transfer->redirects;
    if (Status started = start(*transfer); !started) {
      fail_transfer(std::move(transfer), std::move(started.error()));
      return;
    }
    CURL* next_easy = transfer->easy;
    active.emplace(next_easy, std::move(transfer));
    return;
  }

  // A final answer; its body budget stays taken because the body is delivered.
  HttpResponse response;
  response.status = status;
  response.headers = std::move(transfer->response_headers);
  response.body = std::move(transfer->body);
  transfer->release_handle();
  transfer->slot->set(std::move(response));
}

// Stalled handles are collected first and extracted afterwards, because extracting while iterating
// `active` would invalidate the loop. A transfer counts as stalled when no header, body piece or
// change in the progress counts came for the whole stall timeout.
void Transport::Impl::check_stalls() {
  const auto now = SteadyClock::now();
  std::vector<CURL*> stalled;
  for (const auto& [easy, transfer] : active) {
    if (now - transfer->last_activity >= settings.stall_timeout) stalled.push_back(easy);
  }
  for (CURL* easy : stalled) {
    auto node = active.extract(easy);
    curl->multi_remove_handle(multi, easy);
    Transfer& transfer = *node.mapped();
    Error error(fmt::format("{} {}: no data arrived for {}", transfer.request.method,
                            transfer.url.shown, duration_text(settings.stall_timeout)));
    fail_transfer(std::move(node.mapped()), std::move(error));
  }
}

// The same collect-then-extract pattern as `check_stalls`, for transfers whose shared budget
// another taker has spent.
void Transport::Impl::stop_spent() {
  std::vector<CURL*> spent;
  for (const auto& [easy, transfer] : active) {
    if (budget_is_spent(*transfer)) spent.push_back(easy);
  }
  for (CURL* easy : spent) {
    auto node = active.extract(easy);
    curl->multi_remove_handle(multi, easy);
    Error error = budget_spent_error(*node.mapped());
    fail_transfer(std::move(node.mapped()), std::move(error));
  }
}

// The poll timeout: at most one second, else the time to the nearest stall deadline plus 1 ms, so
// the poll wakes just after the deadline and not just before it. With a 30 s stall timeout and
// last activity 29.5 s ago, it waits 501 ms; an overdue transfer gives 1 ms.
std::chrono::milliseconds Transport::Impl::next_wake() const {
  std::chrono::milliseconds wait(1000);
  const auto now = SteadyClock::now();
  for (const auto& [easy, transfer] : active) {
    const auto due = transfer->last_activity + settings.stall_timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    wait =
        std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
  }
  return wait;
}

// Each round: take the queue and the stop flag under one lock, start the new transfers, let
// libcurl work, finish the transfers that ended, drop spent and stalled ones, then poll until
// socket activity, a wakeup or the next deadline.
void Transport::Impl::run() {
  while (true) {
    std::deque<std::unique_ptr<Transfer>> fresh;
    bool stop = false;
    {
      std::scoped_lock lock(mutex);
      fresh.swap(incoming);
      stop = stopping;
    }
    // Transfers queued before the stop was seen are failed rather than started.
    if (stop) {
      for (auto& transfer : fresh) {
        fail_transfer(std::move(transfer), Error("the HTTPS client was shut down"));
      }
      break;
    }
    for (auto& transfer : fresh) {
      if (budget_is_spent(*transfer)) {
        Error error = budget_spent_error(*transfer);
        fail_transfer(std::move(transfer), std::move(error));
        continue;
      }
      if (Status started = start(*transfer); !started) {
        Error error(fmt::format("{} {}: {}", transfer->request.method, transfer->url.shown,
                                started.error().message()));
        fail_transfer(std::move(transfer), std::move(error));
        continue;
      }
      CURL* easy = transfer->easy;
      active.emplace(easy, std::move(transfer));
    }

    int running = 0;
    curl->multi_perform(multi, &running);
    while (true) {
      int left = 0;
      CURLMsg* message = curl->multi_info_read(multi, &left);
      if (message == nullptr) break;
      if (message->msg != CURLMSG_DONE) continue;
      auto node = active.extract(message->easy_handle);
      // A done message for a handle no longer in `active` (already removed by a stall or a spent
      // budget) is ignored.
      if (node.empty()) continue;
      finish(std::move(node.mapped()), message->data.result);
    }
    // A request that waits for its next block learns here that another
    // taker spent its budget, whether that was a request of this thread
    // or a decoder that woke it.
    stop_spent();
    check_stalls();
    curl->multi_poll(multi, nullptr, 0, static_cast<int>(next_wake().count()), nullptr);
  }
  // On shutdown every transfer still running gets a shut-down error, so no waiter is left blocked.
  for (auto& [easy, transfer] : active) {
    curl->multi_remove_handle(multi, easy);
    fail_transfer(std::move(transfer), Error("the HTTPS client was shut down"));
  }
  active.clear();
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Transport>> Transport::create(TransportSettings settings) {
  Result<const CurlLibrary*> curl = curl_library();
  if (!curl) return std::unexpected(std::move(curl.error()));
  // The function-local static makes libcurl's global initialisation run once per process, with a
  // thread-safe first call; later calls reuse its result, a failure included.
  static const CURLcode global = (*curl)->global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return fail("could not start the HTTP library: {}", (*curl)->easy_strerror(global));
  }
  auto impl = std::make_unique<Impl>();
  impl->curl = *curl;
  Result<ProxySettings> proxies = ProxySettings::from_environment(settings.env);
  if (!proxies) return std::unexpected(proxies.error());
  impl->proxies = std::move(*proxies);
  impl->roots = settings.test_trust_roots ? *settings.test_trust_roots
                                          : std::string(public_root_certificates());
  impl->settings = std::move(settings);
  impl->multi = (*curl)->multi_init();
  if (impl->multi == nullptr) return fail("could not create the HTTP connection pool");
  (*curl)->multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, kConnectionCacheSize);
  (*curl)->multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
  // The I/O thread starts last, once every field is set; it uses a raw pointer because the `Impl`
  // moves into the `Transport` by its `unique_ptr` and its address stays the same. If the thread
  // cannot start, `impl` is destroyed here and the multi handle with it.
  Impl* raw = impl.get();
  try {
    raw->io = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail("could not start the HTTP I/O thread: {}", e.what());
  }
  return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

// `stopping` is set under the lock that `run` reads it under, and the wakeup makes `multi_poll`
// return at once. The join waits until `run` has failed every queued and active transfer; only
// then is the multi handle cleaned up in `~Impl`.
Transport::~Transport() {
  {
    std::scoped_lock lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->curl->multi_wakeup(impl_->multi);
  impl_->io.join();
}

std::size_t Transport::max_body_bytes() const {
  return impl_->settings.max_body_bytes;
}

std::size_t Transport::max_result_bytes() const {
  return impl_->settings.max_result_bytes;
}

// Lets another thread make the I/O thread run a round now, for example after a shared budget was
// spent, so that `stop_spent` sees it without waiting for the poll to time out.
void Transport::wake() {
  impl_->curl->multi_wakeup(impl_->multi);
}

// An unparsable URL is answered through the slot at once, without the I/O thread. The stop check
// and the push share the lock that `run` drains under, so a transfer either fails here or is
// drained in one of `run`'s rounds, and every `PendingResponse` gets a result.
PendingResponse Transport::send(HttpRequest request) {
  auto transfer = std::make_unique<Transfer>(*impl_->curl);
  PendingResponse pending(transfer->slot);
  Result<UrlParts> url = parse_url(*impl_->curl, request.url);
  if (!url) {
    transfer->slot->set(
        std::unexpected(Error(fmt::format("{} {}", request.method, url.error().message()))));
    return pending;
  }
  transfer->url = std::move(*url);
  transfer->request = std::move(request);
  {
    std::scoped_lock lock(impl_->mutex);
    if (impl_->stopping) {
      transfer->slot->set(std::unexpected(Error("the HTTPS client was shut down")));
      return pending;
    }
    impl_->incoming.push_back(std::move(transfer));
  }
  impl_->curl->multi_wakeup(impl_->multi);
  return pending;
}

}  // namespace vorn::connector
