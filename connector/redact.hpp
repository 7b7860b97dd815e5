#pragma once

// What a message may show of a service's answer. Answers carry the session
// token, the chunks' key (`qrmk`, `chunkHeaders`) and pre-signed chunk URLs
// whose signature sits in the query, a failing service may echo the request
// (the password, the Authorization header) in any shape, and an error
// message reaches standard output, logs and terminals. So every text of the
// service that an error quotes goes through one rule, `body_for_error`, and
// nothing else quotes one.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "connector/error.hpp"

namespace vorn::connector {

// How much of an answer's body a message may quote.
inline constexpr std::size_t kMessageBodyLimit = 1024;

// The one rule for a body (or any text of the service) quoted in an error:
// every secret value the client holds replaced by "***" (`mask_held_secrets`),
// the values of secret members masked (`mask_secret_values`), the query and
// fragment of every URL dropped, control characters written visibly
// (`escape_control_characters`), and the rest cut to kMessageBodyLimit
// bytes with a note of the full size.
std::string body_for_error(std::string_view body);

// A JSON reader's failure on the text of an answer, as an error may show
// both: the reader's message (which may quote a string it found) and the
// text, each by `body_for_error`.
ConnectorError json_error(const Error& reader_error, std::string_view text);

// The same rule for an error value: its message and each of its causes.
Error error_for_message(const Error& error);

namespace detail {
struct HeldSecrets;
}

// Secret values the client holds, for as long as it holds them: the
// password, the key's pass phrase, the OAuth and key-pair tokens (while the
// client or its sessions live), the session and master tokens (while the
// session lives), a result's `qrmk`, chunk header values and the queries of
// its signed chunk URLs (while its executor lives). The set is one for the
// process: a text quoted in an error is masked against every value held by
// any connection, and a value leaves the set when the last copy of every
// hold naming it is gone.
class SecretHold {
 public:
  SecretHold() = default;
  // Holds `values` (empty ones are left out) along with what this hold has.
  void add(std::vector<std::string> values);
  // Shares what `other` holds.
  void add(const SecretHold& other);

 private:
  std::vector<std::shared_ptr<const detail::HeldSecrets>> groups_;
};

// Values shorter than this are masked only where they stand alone, not
// inside a longer run of letters and digits: a two-letter password must not
// blank out every word that holds those two letters.
inline constexpr std::size_t kWholeWordSecretBelow = 8;

// `text` with every held secret value replaced by "***", also where it is
// written JSON-escaped ("\"", "\/", "\u00e9"), URL-encoded ("%2F", "+"
// for a blank, either case of hex) or HTML-escaped ("&amp;", "&#47;",
// "&#x2f;"), in any mix; longer values first.
std::string mask_held_secrets(std::string_view text);

// The parameter values of a URL's query that a signed URL's signature
// lives in, as written and percent-decoded, and the whole query: what a
// chunk host may echo of a signed request.
std::vector<std::string> signed_query_secrets(std::string_view url);

// `text` with control characters (C0 but tab and line feed, DEL, C1)
// written as "\u{1b}", as `debug_quote` writes them: a service's text must
// not drive the terminal it is shown on. Bytes that are not UTF-8 become
// U+FFFD first.
std::string escape_control_characters(std::string_view text);

// `text` with the string values of JSON members whose key names a secret
// replaced by "***": any key holding "token", "password", "passcode",
// "secret", "credential", "signature", "authorization" or "cookie", any key
// ending in "key", and "qrmk", ASCII case ignored. Of such a member whose
// value is an object or an array, and of every `chunkHeaders` member (the
// chunks' headers are the key under other names), every string value inside
// is masked. Works on a text cut short too.
std::string mask_secret_values(std::string_view text);

// A URL as it may appear in a message: scheme, host, port and path; user
// name, password, query and fragment left out, as they can hold secrets
// (pre-signed URLs carry their signature in the query).
std::string url_for_message(std::string_view url);

// Removes the query and fragment of every URL inside a text, also of URLs
// written with JSON's escaped slashes ("https:\/\/host\/path?sig=...").
std::string strip_url_queries(std::string_view text);

// `text` cut to kMessageBodyLimit bytes (at a UTF-8 character boundary),
// with a note of the full size when something was cut.
std::string cut_for_message(std::string_view text);

// A value the user gave that was refused, for its message: in double quotes
// with control characters escaped (as `escape_control_characters` writes
// them), and cut short.
std::string refused_value(std::string_view value);

}  // namespace vorn::connector
