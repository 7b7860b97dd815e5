#include "connector/url.hpp"

#include <charconv>

#include "base/text_case.hpp"
#include "connector/curl_library.hpp"
#include "connector/curl_url.hpp"
#include "connector/redact.hpp"
#include "connector/session.hpp"

namespace vorn::connector {

// A URL exists only once libcurl is loaded, so each handle keeps the table
// it was made with.
struct Url::Handle : detail::CurlUrl {
  using CurlUrl::CurlUrl;
  std::unique_ptr<Handle> dup() const {
    return std::make_unique<Handle>(curl, curl.url_dup(handle));
  }
};

namespace {

// Schemes the client does not speak still parse: whether a request may go
// there is the transport's decision, not the parser's.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

Error parse_error(const CurlLibrary& curl, CURLUcode code) {
  return Error(curl.url_strerror(code));
}

}  // namespace

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Url::~Url() = default;
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::Url(const Url& other) : handle_(other.handle_->dup()), empty_query_(other.empty_query_) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) {
    handle_ = other.handle_->dup();
    empty_query_ = other.empty_query_;
  }
  return *this;
}

Result<Url> Url::parse(std::string_view text) {
  Result<const CurlLibrary*> curl = curl_library();
  if (!curl) return std::unexpected(curl.error());
  auto handle = std::make_unique<Handle>(**curl, (*curl)->url());
  if (handle->handle == nullptr) return fail("out of memory");
  const std::string copy(text);
  if (CURLUcode code = handle->set(CURLUPART_URL, copy.c_str(), kParseFlags); code != CURLUE_OK) {
    return std::unexpected(parse_error(handle->curl, code));
  }
  return Url(std::move(handle));
}

Result<Url> Url::join(std::string_view reference) const {
  std::unique_ptr<Handle> handle = handle_->dup();
  // Setting a URL on a handle that holds one resolves it as a reference.
  const std::string copy(reference);
  if (CURLUcode code = handle->set(CURLUPART_URL, copy.c_str(), kParseFlags); code != CURLUE_OK) {
    return std::unexpected(parse_error(handle->curl, code));
  }
  Url joined(std::move(handle));
  return joined;
}

bool Url::set_port(std::uint16_t port) {
  if (scheme() == "file" || host().empty()) return false;
  const std::string text = std::to_string(port);
  return handle_->set(CURLUPART_PORT, text.c_str(), 0) == CURLUE_OK;
}

void Url::open_query() {
  // The parser drops an empty query, so an open one is kept by hand in
  // text(): remember it as a query of zero length.
  if (handle_->part(CURLUPART_QUERY).empty()) {
    handle_->set(CURLUPART_QUERY, "", 0);
    empty_query_ = true;
  }
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  const std::string pair = form_encode(name) + "=" + form_encode(value);
  // Setting the query part (appended or not) makes the parser rewrite the
  // "%XX" escapes in lower case; a whole URL keeps them as written, so the
  // pair goes into the URL's text, which is parsed again.
  std::string out = text();
  const std::size_t hash = out.find('#');
  const std::size_t at = hash == std::string::npos ? out.size() : hash;
  const std::size_t question = out.find('?');
  const bool bare = question != std::string::npos && question + 1 == at;
  out.insert(at, (question == std::string::npos ? "?" : bare ? "" : "&") + pair);
  handle_->set(CURLUPART_URL, out.c_str(), kParseFlags);
  empty_query_ = false;
}

std::string Url::text() const {
  std::string out = handle_->part(CURLUPART_URL, CURLU_NON_SUPPORT_SCHEME);
  if (empty_query_ && out.find('?') == std::string::npos) {
    const std::size_t hash = out.find('#');
    out.insert(hash == std::string::npos ? out.size() : hash, "?");
  }
  return out;
}

std::string Url::scheme() const {
  return handle_->part(CURLUPART_SCHEME);
}

std::string Url::host() const {
  return handle_->part(CURLUPART_HOST);
}

std::optional<std::uint16_t> Url::port() const {
  const std::string text = handle_->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Origin Url::origin() const {
  return make_origin(scheme(), host(), port());
}

Origin make_origin(std::string_view scheme, std::string_view host,
                   std::optional<std::uint16_t> port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return Origin{to_lower_ascii(scheme), to_lower_ascii(host), port};
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

namespace {

bool account_characters_ok(std::string_view account) {
  if (account.empty()) return false;
  for (unsigned char c : account) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "a.b-c": no empty label ("", ".", "a..b") and none with a "-" at an end.
bool account_labels_ok(std::string_view account) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = account.find('.', start);
    const std::string_view label = account.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Why the account makes no host name; empty when it does. The account is
// quoted at most once, cut short: a run repeats this for each connection.
std::string account_problem(std::string_view account) {
  if (account.size() > kMaxAccountLength) {
    return fmt::format("the account {} is longer than {} characters, the most a host name may have",
                       refused_value(account), kMaxAccountLength);
  }
  if (!account_characters_ok(account)) {
    return "the account may hold only letters, digits, '.', '_' and '-'";
  }
  if (!account_labels_ok(account)) {
    return fmt::format(
        "the account {} must be names joined by single dots, none of them starting or ending "
        "with '-'",
        refused_value(account));
  }
  return {};
}

}  // namespace

bool is_valid_account(std::string_view account) {
  return account_problem(account).empty();
}

ConnectorResult<Url> build_base_url(std::string_view account,
                                    const std::optional<std::string>& host,
                                    const std::optional<std::string>& protocol,
                                    std::optional<std::uint16_t> port) {
  if (std::string problem = account_problem(account); !problem.empty()) {
    return std::unexpected(ConnectorError::url(std::move(problem)));
  }
  // The account host adds a dot and the service domain to the account, and
  // the whole name has to keep to a host name's length.
  if (const std::size_t longest = kMaxHostNameLength - 1 - service_domain.size();
      !host && account.size() > longest) {
    return std::unexpected(ConnectorError::url(fmt::format(
        "the account {} is longer than {} characters, the most a host name under {} leaves for it",
        refused_value(account), longest, service_domain)));
  }
  std::string text;
  if (!host) {
    text = fmt::format("https://{}.{}", account, service_domain);
  } else {
    text = fmt::format("{}://{}", protocol.value_or("https"), *host);
  }
  // A file URL can never carry a port; our parser also refuses file URLs
  // with a remote host, which the port check would reject anyway.
  if (host && port && protocol == "file") {
    return std::unexpected(ConnectorError::url("invalid base url port"));
  }
  // A library that would not load is the HTTP client's failure, not the URL's.
  if (Result<const CurlLibrary*> curl = curl_library(); !curl) {
    return std::unexpected(ConnectorError::transport(std::move(curl.error())));
  }
  Result<Url> url = Url::parse(text);
  if (!url) return std::unexpected(ConnectorError::url(url.error().message()));
  if (host && port && !url->set_port(*port)) {
    return std::unexpected(ConnectorError::url("invalid base url port"));
  }
  return std::move(*url);
}

}  // namespace vorn::connector
