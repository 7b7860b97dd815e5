#pragma once

// What a message may show of a service's answer. Answers carry the session
// token, the chunks' key (`qrmk`, `chunkHeaders`) and pre-signed chunk URLs
// whose signature sits in the query, and an error message reaches standard
// output and logs. So every body an error quotes goes through one rule,
// `body_for_error`, and nothing else quotes a body.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "connector/error.hpp"

namespace vorn::connector {

// How much of an answer's body a message may quote.
inline constexpr std::size_t kMessageBodyLimit = 1024;

// The one rule for a body (or any text of the service) quoted in an error:
// the values of secret members masked (`mask_secret_values`), the query and
// fragment of every URL dropped, and the rest cut to kMessageBodyLimit
// bytes with a note of the full size.
std::string body_for_error(std::string_view body);

// A JSON reader's failure on the text of an answer, as an error may show
// both: the reader's message (which may quote a string it found) without
// URL queries and cut short, the text by `body_for_error`.
ConnectorError json_error(const Error& reader_error, std::string_view text);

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
// with control characters escaped, and cut short.
std::string refused_value(std::string_view value);

}  // namespace vorn::connector
