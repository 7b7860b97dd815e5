#pragma once

// The one error type of the warehouse client. Every client operation that
// can fail returns its result or a ConnectorError; the adapter wraps it into
// the program's error value with a context message of its own, where the
// chain of causes continues with the error's source.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"

namespace vorn {

// A conversion of bytes to UTF-8 text that failed: the bytes, and where the
// first invalid sequence starts.
struct Utf8Failure {
  std::string bytes;
  std::size_t valid_up_to = 0;
  Error error;  // the failure as an error value, for the chain of causes

  // `bytes` must hold an invalid sequence.
  explicit Utf8Failure(std::string bytes);
  bool operator==(const Utf8Failure&) const = default;
};

// What the JSON reader said, and the text it was reading.
struct JsonFailure {
  Error error;
  std::string text;
  bool operator==(const JsonFailure&) const = default;
};

class ConnectorError {
 public:
  // The variants, in their fixed order.
  enum class Kind : std::uint8_t {
    Transport,
    Communication,
    InvalidHeader,
    Http,
    SessionExpired,
    ChunkDownload,
    IO,
    Json,
    Utf8Error,
    FutureJoin,
    ConcurrencyLimiterClosed,
    Decode,
    Decryption,
    Der,
    JWT,
    Url,
    UnsupportedFormat,
    NoPollingUrlAsyncQuery,
    TimedOut,
  };
  static constexpr std::size_t kKinds = 19;

  // One builder per variant. Those taking an Error are the conversions of
  // the failures of the HTTPS client, the HTTP types, decompression, the
  // runtime's join, the semaphore and the key and signing operations.
  static ConnectorError transport(Error error);
  static ConnectorError communication(std::string text);
  // A header value with a forbidden byte; the value itself is not kept.
  static ConnectorError invalid_header();
  static ConnectorError http(Error error);
  static ConnectorError session_expired();
  static ConnectorError chunk_download(std::string text);
  static ConnectorError io(Error error);
  static ConnectorError json(Error reader_error, std::string text);
  static ConnectorError utf8(Utf8Failure failure);
  static ConnectorError future_join(Error error);
  static ConnectorError concurrency_limiter_closed(Error acquire_error);
  static ConnectorError decode(std::string text);
  static ConnectorError decryption(Error error);
  static ConnectorError der(Error error);
  static ConnectorError jwt(Error error);
  static ConnectorError url(std::string text);
  static ConnectorError unsupported_format(std::string text);
  static ConnectorError no_polling_url_async_query();
  static ConnectorError timed_out();

  Kind kind() const { return kind_; }
  // The variant's name as the debug form writes it ("IO", "JWT", ...).
  std::string_view name() const;

  // The payload, by its shape; nullptr when the variant has another one.
  const std::string* text() const { return std::get_if<std::string>(&payload_); }
  const Error* payload_error() const { return std::get_if<Error>(&payload_); }
  const JsonFailure* json_failure() const { return std::get_if<JsonFailure>(&payload_); }
  const Utf8Failure* utf8_failure() const { return std::get_if<Utf8Failure>(&payload_); }

  // This error as the program's error value: the message, then the chain of
  // sources as causes, so that context added later stacks on top of it.
  Error to_error() const;
  Error context(std::string message) const { return to_error().context(std::move(message)); }

  bool operator==(const ConnectorError&) const = default;

 private:
  using Payload = std::variant<std::monostate, std::string, Error, JsonFailure, Utf8Failure>;
  ConnectorError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

template <typename T = void>
using ConnectorResult = std::expected<T, ConnectorError>;

// The message of `e`: the variant's template filled with its payload.
std::string display_error(const ConnectorError& e);
// The variant's name, then its payloads' debug forms in parentheses; the
// alternate form puts each payload on an indented line of its own.
std::string debug_format_error(const ConnectorError& e, bool alternate = false);
// The underlying cause: the payload of a variant that carries an error
// value, save `Json`; nullptr for the others. Borrowed from `e`.
const Error* error_source(const ConnectorError& e);
// The older name of error_source(), with the same answers.
inline const Error* error_cause(const ConnectorError& e) {
  return error_source(e);
}

// The debug form of an error value: Error("message") or, with causes,
// Error("message", ["cause", ...]).
std::string debug_format_error(const Error& e);
// `text` in double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quote(std::string_view text);

}  // namespace vorn

// "{}" writes the message, "{:?}" the debug form and "{:#?}" the alternate
// debug form.
template <>
struct fmt::formatter<vorn::ConnectorError> {
  bool debug = false;
  bool alternate = false;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for ConnectorError");
    if (alternate && !debug) throw fmt::format_error("'#' needs '?' for ConnectorError");
    return it;
  }

  template <typename Context>
  auto format(const vorn::ConnectorError& e, Context& ctx) const {
    const std::string text =
        debug ? vorn::debug_format_error(e, alternate) : vorn::display_error(e);
    return fmt::format_to(ctx.out(), "{}", text);
  }
};
