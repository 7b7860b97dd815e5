#include "connector/redact.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "base/text_case.hpp"

namespace vorn::connector {

namespace {

bool is_secret_key(std::string_view key) {
  const std::string lower = to_lower_ascii(key);
  for (const char* word : {"token", "password", "passcode", "secret", "credential", "signature",
                           "authorization", "cookie"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.ends_with("key") || lower == "qrmk";
}

// Members whose every string value is a secret, whatever their names.
bool is_secret_container(std::string_view key) {
  return to_lower_ascii(key) == "chunkheaders" || is_secret_key(key);
}

// The end of the JSON string whose opening quote is at `open`: just past its
// closing quote, or the end of the text when it is never closed.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  return i;
}

// Just past the object or array that opens at `open`, strings skipped; the
// end of the text when it is never closed.
std::size_t container_end(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  std::size_t i = open;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return text.size();
}

// `span`, an object or array, with every string that is not a member's key
// replaced by "***".
void append_masked_container(std::string& out, std::string_view span) {
  std::size_t i = 0;
  while (i < span.size()) {
    const std::size_t open = span.find('"', i);
    if (open == std::string_view::npos) {
      out.append(span.substr(i));
      return;
    }
    out.append(span.substr(i, open - i));
    const std::size_t end = string_end(span, open);
    const std::size_t after = skip_blanks(span, end);
    const bool is_key = after < span.size() && span[after] == ':';
    if (is_key) {
      out.append(span.substr(open, end - open));
    } else {
      out.append("\"***\"");
    }
    i = end;
  }
}

bool starts_scheme_separator(std::string_view text, std::size_t at, std::size_t* length) {
  if (text.substr(at).starts_with("://")) {
    *length = 3;
    return true;
  }
  if (text.substr(at).starts_with(":\\/\\/")) {
    *length = 5;
    return true;
  }
  return false;
}

// Where the scheme separator of a URL text is, and its length.
std::size_t find_scheme_separator(std::string_view text, std::size_t from, std::size_t* length) {
  for (std::size_t at = text.find(':', from); at != std::string_view::npos;
       at = text.find(':', at + 1)) {
    if (starts_scheme_separator(text, at, length)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string mask_secret_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('"', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    const std::size_t end = string_end(text, open);
    out.append(text.substr(i, end - i));
    i = end;
    const std::size_t colon = skip_blanks(text, end);
    if (colon >= text.size() || text[colon] != ':' || end - open < 2) continue;
    const std::string_view key = text.substr(open + 1, end - open - 2);
    const std::size_t value = skip_blanks(text, colon + 1);
    if (value >= text.size()) continue;
    if (text[value] == '"' && is_secret_key(key)) {
      out.append(text.substr(end, value - end));
      out.append("\"***\"");
      i = string_end(text, value);
    } else if ((text[value] == '{' || text[value] == '[') && is_secret_container(key)) {
      out.append(text.substr(end, value - end));
      const std::size_t close = container_end(text, value);
      append_masked_container(out, text.substr(value, close - value));
      i = close;
    }
  }
  return out;
}

std::string url_for_message(std::string_view url) {
  const std::size_t end = url.find_first_of("?#");
  const std::string_view head = url.substr(0, end);
  // Drop user name and password: "scheme://user:pass@host/..."
  std::size_t separator = 0;
  const std::size_t scheme_end = find_scheme_separator(head, 0, &separator);
  if (scheme_end != std::string_view::npos) {
    const std::size_t authority = scheme_end + separator;
    const std::size_t path = head.find('/', authority);
    const std::size_t at = head.substr(0, path).rfind('@');
    if (at != std::string_view::npos && at >= authority) {
      return std::string(head.substr(0, authority)) + std::string(head.substr(at + 1));
    }
  }
  return std::string(head);
}

std::string strip_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t separator = 0;
    const std::size_t found = find_scheme_separator(text, i, &separator);
    if (found == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // The URL runs from the scheme before the separator to the next blank
    // or quote.
    std::size_t start = found;
    while (start > i &&
           (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
            text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    std::size_t end = found + separator;
    while (end < text.size() && std::strchr(" \t\r\n\"'<>", text[end]) == nullptr) ++end;
    out.append(text.substr(i, start - i));
    out.append(url_for_message(text.substr(start, end - start)));
    i = end;
  }
  return out;
}

namespace {

// `text` cut to the limit, noting `total` when anything is left out.
std::string cut_noting(std::string_view text, std::size_t total) {
  if (text.size() <= kMessageBodyLimit && total <= text.size()) return std::string(text);
  std::size_t cut = std::min(kMessageBodyLimit, text.size());
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return fmt::format("{}… ({} bytes in all)", text.substr(0, cut), total);
}

}  // namespace

std::string cut_for_message(std::string_view text) {
  return cut_noting(text, text.size());
}

std::string body_for_error(std::string_view body) {
  // Only the beginning can be shown: masking the rest of a large body would
  // be work for nothing. The masking copes with the text cut short.
  constexpr std::size_t kLooked = 16 * kMessageBodyLimit;
  if (body.size() <= kLooked) return cut_for_message(strip_url_queries(mask_secret_values(body)));
  return cut_noting(strip_url_queries(mask_secret_values(body.substr(0, kLooked))), body.size());
}

ConnectorError json_error(const Error& reader_error, std::string_view text) {
  return ConnectorError::json(Error(cut_for_message(strip_url_queries(reader_error.message()))),
                              body_for_error(text));
}

std::string refused_value(std::string_view value) {
  // Enough to recognise the value; a long one is not worth repeating.
  constexpr std::size_t kShown = 64;
  if (value.size() <= kShown) return debug_quote(value);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", debug_quote(value.substr(0, cut)), value.size());
}

}  // namespace vorn::connector
