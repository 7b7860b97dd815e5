/*
 * Builds the client's error values and renders them in three forms: a display message from a
 * per-variant template, a debug form made of the variant name and its quoted payloads, and the
 * program's Error with the payload's error chain as causes. Each builder pairs a Kind with one
 * payload shape. display_error(), error_source() and the debug formatter each choose their path by
 * asking which shape the payload holds. A UTF-8 failure computes the position of its own first bad
 * byte, which both its message and its debug form report.
 */
#include "connector/error.hpp"

#include <array>

#include "base/escape.hpp"

namespace vorn {

namespace {

using Kind = ConnectorError::Kind;

// name() indexes this array by the numeric value of Kind, so the entries must follow the enum's
// order exactly.
constexpr std::array<std::string_view, ConnectorError::kKinds> kNames = {
    "Transport",
    "Communication",
    "InvalidHeader",
    "Http",
    "SessionExpired",
    "ChunkDownload",
    "IO",
    "Json",
    "Utf8Error",
    "FutureJoin",
    "ConcurrencyLimiterClosed",
    "Decode",
    "Decryption",
    "Der",
    "JWT",
    "Url",
    "UnsupportedFormat",
    "NoPollingUrlAsyncQuery",
    "TimedOut",
};

// Where the first sequence that is not UTF-8 starts (bytes.size() when
// there is none): overlong forms, surrogates and values past U+10FFFF are
// invalid too.
std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // A continuation byte has the bit pattern 10xxxxxx, and an index past the end never counts as
  // one, so a truncated sequence fails here.
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return i;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 1 >= n) return i;
      const unsigned char d = at(i + 1);
      // After 0xE0 the second byte must be at least 0xA0, which rules out overlong forms; after
      // 0xED it must be at most 0x9F, which rules out the surrogates U+D800 to U+DFFF. For
      // example, "\xE0\x80\x80" fails here and returns its start, 0.
      const bool ok = c == 0xE0   ? (d >= 0xA0 && d <= 0xBF)
                      : c == 0xED ? (d >= 0x80 && d <= 0x9F)
                                  : (d & 0xC0) == 0x80;
      if (!ok || !cont(i + 2)) return i;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 1 >= n) return i;
      const unsigned char d = at(i + 1);
      // After 0xF0 the second byte must be at least 0x90 to rule out overlong forms, and after
      // 0xF4 at most 0x8F so the value stays within U+10FFFF.
      const bool ok = c == 0xF0   ? (d >= 0x90 && d <= 0xBF)
                      : c == 0xF4 ? (d >= 0x80 && d <= 0x8F)
                                  : (d & 0xC0) == 0x80;
      if (!ok || !cont(i + 2) || !cont(i + 3)) return i;
      i += 4;
    } else {
      // This case covers a lone continuation byte, 0xC0, 0xC1, or a lead byte of 0xF5 and above;
      // for "a\x80" the answer is 1.
      return i;
    }
  }
  return n;
}

std::string template_text(const ConnectorError& e, std::string_view payload) {
  switch (e.kind()) {
    case Kind::Transport:
      return fmt::format("HTTP client error: {}", payload);
    case Kind::Communication:
      return fmt::format("communication error: {}", payload);
    case Kind::InvalidHeader:
      return fmt::format("invalid header value: {}", payload);
    case Kind::Http:
      return fmt::format("http error: {}", payload);
    case Kind::SessionExpired:
      return "session expired";
    case Kind::ChunkDownload:
      return fmt::format("chunk download error: {}", payload);
    case Kind::IO:
      return fmt::format("io error: {}", payload);
    case Kind::Json:
      // Json has no single payload to fill in. display_error() formats it before reaching this
      // function, and the switch would fall through to the empty string below.
      break;  // two payloads: see display_error()
    case Kind::Utf8Error:
      return fmt::format("utf-8 error: {}", payload);
    case Kind::FutureJoin:
      return fmt::format("future join error: {}", payload);
    case Kind::ConcurrencyLimiterClosed:
      return "concurrency limiter closed while acquiring permit to fetch a chunk";
    case Kind::Decode:
      return fmt::format("decode error: {}", payload);
    case Kind::Decryption:
      return fmt::format("decrypt error: {}", payload);
    case Kind::Der:
      return fmt::format("der error: {}", payload);
    case Kind::JWT:
      return fmt::format("jwt error: {}", payload);
    case Kind::Url:
      return fmt::format("url error: {}", payload);
    case Kind::UnsupportedFormat:
      return fmt::format("unsupported format: {}", payload);
    case Kind::NoPollingUrlAsyncQuery:
      return "async response doesn't contain a URL to poll for results";
    case Kind::TimedOut:
      return "timed out waiting for query results";
  }
  return {};
}

std::string debug_bytes(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // Each byte prints as an unsigned decimal, so "\xFFA" becomes [255, 65].
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned char>(bytes[i]));
  }
  out += ']';
  return out;
}

}  // namespace

Utf8Failure::Utf8Failure(std::string bytes_in)
    : bytes(std::move(bytes_in)), valid_up_to(first_invalid_utf8(bytes)) {
  // The message names the offset, for example byte 1 for "a\xC3". This error is also what
  // error_source() returns for this variant.
  error = Error(fmt::format("invalid utf-8 sequence from byte {}", valid_up_to));
}

ConnectorError ConnectorError::transport(Error error) {
  return {Kind::Transport, std::move(error)};
}
ConnectorError ConnectorError::communication(std::string text) {
  return {Kind::Communication, std::move(text)};
}
ConnectorError ConnectorError::invalid_header() {
  return {Kind::InvalidHeader, Error("failed to parse header value")};
}
ConnectorError ConnectorError::http(Error error) {
  return {Kind::Http, std::move(error)};
}
ConnectorError ConnectorError::session_expired() {
  return {Kind::SessionExpired, std::monostate{}};
}
ConnectorError ConnectorError::chunk_download(std::string text) {
  return {Kind::ChunkDownload, std::move(text)};
}
ConnectorError ConnectorError::io(Error error) {
  return {Kind::IO, std::move(error)};
}
ConnectorError ConnectorError::json(Error reader_error, std::string text) {
  return {Kind::Json, JsonFailure{std::move(reader_error), std::move(text)}};
}
ConnectorError ConnectorError::utf8(Utf8Failure failure) {
  return {Kind::Utf8Error, std::move(failure)};
}
ConnectorError ConnectorError::future_join(Error error) {
  return {Kind::FutureJoin, std::move(error)};
}
ConnectorError ConnectorError::concurrency_limiter_closed(Error acquire_error) {
  return {Kind::ConcurrencyLimiterClosed, std::move(acquire_error)};
}
ConnectorError ConnectorError::decode(std::string text) {
  return {Kind::Decode, std::move(text)};
}
ConnectorError ConnectorError::decryption(Error error) {
  return {Kind::Decryption, std::move(error)};
}
ConnectorError ConnectorError::der(Error error) {
  return {Kind::Der, std::move(error)};
}
ConnectorError ConnectorError::jwt(Error error) {
  return {Kind::JWT, std::move(error)};
}
ConnectorError ConnectorError::url(std::string text) {
  return {Kind::Url, std::move(text)};
}
ConnectorError ConnectorError::unsupported_format(std::string text) {
  return {Kind::UnsupportedFormat, std::move(text)};
}
ConnectorError ConnectorError::no_polling_url_async_query() {
  return {Kind::NoPollingUrlAsyncQuery, std::monostate{}};
}
ConnectorError ConnectorError::timed_out() {
  return {Kind::TimedOut, std::monostate{}};
}

std::string_view ConnectorError::name() const {
  return kNames[static_cast<std::size_t>(kind_)];
}

// For io(Error("disk", ["eof"])) the result is Error("io error: disk", ["disk", "eof"]): the
// source's own message becomes the first cause, followed by the source's causes.
Error ConnectorError::to_error() const {
  std::vector<std::string> causes;
  if (const Error* source = error_source(*this)) {
    causes.reserve(1 + source->causes().size());
    causes.push_back(source->message());
    causes.insert(causes.end(), source->causes().begin(), source->causes().end());
  }
  return Error(display_error(*this), std::move(causes));
}

std::string display_error(const ConnectorError& e) {
  // The Json payload is checked first because it holds two values, the reader's message and the
  // text, which are joined on one line with a space.
  if (const JsonFailure* json = e.json_failure()) {
    return fmt::format("json parse error: {} {}", json->error.message(), json->text);
  }
  if (const std::string* text = e.text()) return template_text(e, *text);
  if (const Error* error = e.payload_error()) return template_text(e, error->message());
  if (const Utf8Failure* utf8 = e.utf8_failure()) return template_text(e, utf8->error.message());
  // Variants without a payload use templates that ignore it, such as "session expired".
  return template_text(e, {});
}

const Error* error_source(const ConnectorError& e) {
  if (const Error* error = e.payload_error()) return error;
  if (const Utf8Failure* utf8 = e.utf8_failure()) return &utf8->error;
  return nullptr;  // text, Json and empty variants end the chain
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // When c1_control_at reports a control at i, the byte after it is the one escaped and the
    // index moves past it, so the pair yields a single escape.
    if (c1_control_at(text, i) != 0) {
      append_control_escape(out, static_cast<unsigned char>(text[++i]));
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (is_c0_or_delete(c)) {
      append_control_escape(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string debug_format_error(const Error& e) {
  std::string out = "Error(" + debug_quote(e.message());
  // Causes are listed only when there are any, so Error("a") prints without brackets.
  if (!e.causes().empty()) {
    out += ", [";
    for (std::size_t i = 0; i < e.causes().size(); ++i) {
      if (i > 0) out += ", ";
      out += debug_quote(e.causes()[i]);
    }
    out += ']';
  }
  out += ')';
  return out;
}

std::string debug_format_error(const ConnectorError& e, bool alternate) {
  // Json is the only variant with two payloads, its reader error followed by its text; the empty
  // variants add none.
  std::vector<std::string> payloads;
  if (const std::string* text = e.text()) {
    payloads.push_back(debug_quote(*text));
  } else if (const Error* error = e.payload_error()) {
    payloads.push_back(debug_format_error(*error));
  } else if (const JsonFailure* json = e.json_failure()) {
    payloads.push_back(debug_format_error(json->error));
    payloads.push_back(debug_quote(json->text));
  } else if (const Utf8Failure* utf8 = e.utf8_failure()) {
    payloads.push_back(fmt::format("Utf8Failure {{ bytes: {}, valid_up_to: {} }}",
                                   debug_bytes(utf8->bytes), utf8->valid_up_to));
  }
  std::string out(e.name());
  // Variants without a payload print their bare name, for example SessionExpired.
  if (payloads.empty()) return out;
  out += '(';
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // The alternate form ends every payload with a comma, the last one included, and closes on a
    // fresh line: IO(\n    Error("x"),\n).
    if (alternate) {
      out += "\n    ";
      out += payloads[i];
      out += ',';
    } else {
      if (i > 0) out += ", ";
      out += payloads[i];
    }
  }
  if (alternate) out += '\n';
  out += ')';
  return out;
}

}  // namespace vorn
