#include "connector/redact.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/text_case.hpp"
#include "base/utf8.hpp"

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

namespace {

// Held values are looked for in the bytes as they came: a value that is
// not valid UTF-8 would match nothing once the text is made valid.
std::string masked_for_message(std::string_view text) {
  return escape_control_characters(
      strip_url_queries(mask_secret_values(to_lossy_utf8(mask_held_secrets(text)))));
}

}  // namespace

namespace detail {
std::shared_ptr<const std::vector<std::string>> held_longest_first();
std::string mask_held_before(std::string text, const std::vector<std::string>& held,
                             std::size_t* limit);
std::size_t longest_spelling(std::size_t secret_size);
}  // namespace detail

std::string body_for_error(std::string_view body) {
  // Only the beginning can be shown: masking the rest of a large body would
  // be work for nothing. The masking copes with the text cut short.
  constexpr std::size_t kLooked = 16 * kMessageBodyLimit;
  if (body.size() <= kLooked) return cut_for_message(masked_for_message(body));
  // A held value that starts inside the window but ends past it must go
  // whole, or its head shows once masking shrinks the text before it: look
  // further by the longest spelling of the longest value, then drop what
  // lies past the window.
  const std::shared_ptr<const std::vector<std::string>> held = detail::held_longest_first();
  const std::size_t slack = held->empty() ? 0 : detail::longest_spelling(held->front().size());
  std::size_t limit = kLooked;
  std::string text =
      detail::mask_held_before(std::string(body.substr(0, kLooked + slack)), *held, &limit);
  text.resize(std::min(limit, text.size()));
  return cut_noting(
      escape_control_characters(strip_url_queries(mask_secret_values(to_lossy_utf8(text)))),
      body.size());
}

ConnectorError json_error(const Error& reader_error, std::string_view text) {
  return ConnectorError::json(Error(body_for_error(reader_error.message())), body_for_error(text));
}

Error error_for_message(const Error& error) {
  std::vector<std::string> causes;
  causes.reserve(error.causes().size());
  for (const std::string& cause : error.causes()) causes.push_back(body_for_error(cause));
  return Error(body_for_error(error.message()), std::move(causes));
}

// --- Secret values held -----------------------------------------------------

namespace detail {

// The process's set of held values, each with the number of holds naming it.
class SecretRegistry {
 public:
  static SecretRegistry& instance() {
    // Never destroyed: holds may end during the process's exit.
    static SecretRegistry* registry = new SecretRegistry;
    return *registry;
  }
  void add(const std::vector<std::string>& values) {
    std::scoped_lock lock(mutex_);
    bool changed = false;
    for (const std::string& v : values) changed |= ++counts_[v] == 1;
    if (changed) rebuild();
  }
  void remove(const std::vector<std::string>& values) {
    std::scoped_lock lock(mutex_);
    bool changed = false;
    for (const std::string& v : values) {
      auto it = counts_.find(v);
      if (it != counts_.end() && --it->second == 0) {
        counts_.erase(it);
        changed = true;
      }
    }
    if (changed) rebuild();
  }
  // Longest first, so that a value holding a shorter one goes as a whole.
  // Built when the set changes, not on every masking: a text is masked far
  // more often than a value comes or goes.
  std::shared_ptr<const std::vector<std::string>> snapshot() const {
    std::scoped_lock lock(mutex_);
    return sorted_;
  }

 private:
  void rebuild() {
    auto out = std::make_shared<std::vector<std::string>>();
    out->reserve(counts_.size());
    for (const auto& [value, count] : counts_) out->push_back(value);
    std::stable_sort(out->begin(), out->end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    sorted_ = std::move(out);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
  std::shared_ptr<const std::vector<std::string>> sorted_ =
      std::make_shared<const std::vector<std::string>>();
};

struct HeldSecrets {
  explicit HeldSecrets(std::vector<std::string> v) : values(std::move(v)) {
    SecretRegistry::instance().add(values);
  }
  ~HeldSecrets() { SecretRegistry::instance().remove(values); }
  HeldSecrets(const HeldSecrets&) = delete;
  HeldSecrets& operator=(const HeldSecrets&) = delete;
  std::vector<std::string> values;
};

}  // namespace detail

void SecretHold::add(std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& v) { return v.empty(); });
  if (values.empty()) return;
  groups_.push_back(std::make_shared<const detail::HeldSecrets>(std::move(values)));
}

void SecretHold::add(const SecretHold& other) {
  groups_.insert(groups_.end(), other.groups_.begin(), other.groups_.end());
}

namespace {

// The code point of the UTF-8 sequence at `at` and its length; a byte that
// starts no sequence stands for itself.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  const std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 1;
  if (n == 1 || at + n > s.size()) return {c, 1};
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[at + k]);
    if ((d & 0xC0) != 0x80) return {c, 1};
    cp = (cp << 6) | (d & 0x3F);
  }
  return {cp, n};
}

// The value of `digits` hexadecimal digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_digit_value(text[at + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The code point an HTML character reference at `at` ("&amp;", "&#47;",
// "&#x2F;") stands for, and its length; {0, 0} when there is none.
std::pair<char32_t, std::size_t> html_reference_at(std::string_view text, std::size_t at) {
  if (text[at] != '&') return {0, 0};
  const std::size_t semi = text.substr(at, 12).find(';');
  if (semi == std::string_view::npos || semi < 2) return {0, 0};
  const std::string_view name = text.substr(at + 1, semi - 1);
  const std::size_t length = semi + 1;
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", '&'},    {"lt", '<'},   {"gt", '>'},     {"quot", '"'},  {"apos", '\''}, {"sol", '/'},
      {"equals", '='}, {"plus", '+'}, {"percnt", '%'}, {"colon", ':'}, {"quest", '?'}};
  for (const auto& [n, cp] : kNamed) {
    if (name == n) return {cp, length};
  }
  if (name[0] != '#' || name.size() < 2) return {0, 0};
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return {0, 0};
  char32_t cp = 0;
  for (const char c : digits) {
    const int d = hex ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return {0, 0};
    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  return {cp, length};
}

char json_short_escape(char32_t cp) {
  switch (cp) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// The most backslashes an escape is looked for behind: four rounds of
// escaping. Deeper runs are not a service's echo, and the bound keeps both
// the work per byte and the longest spelling of a value finite.
constexpr std::size_t kDeepestEscape = 16;

// The backslashes `rest` starts with, at most kDeepestEscape: only those
// are looked at, so a long run costs no more per byte than any text.
std::size_t backslash_run(std::string_view rest) {
  const std::string_view head = rest.substr(0, kDeepestEscape);
  return std::min(head.find_first_not_of('\\'), head.size());
}

// The lengths in `text` from `i` that spell the code point of `secret` at
// `j` (its UTF-8 length `n`) in one of the forms a service may echo it in.
template <typename Take>
void spellings(std::string_view text, std::size_t i, std::string_view secret, std::size_t j,
               Take take) {
  const auto [cp, n] = code_point_at(secret, j);
  const std::string_view rest = text.substr(i);
  if (rest.starts_with(secret.substr(j, n))) take(n, n);
  const char c = rest[0];
  if (c == '%') {
    std::size_t k = 0;
    while (k < n && i + 3 * k < text.size() && text[i + 3 * k] == '%' &&
           hex_at(text, i + 3 * k + 1, 2) == static_cast<unsigned char>(secret[j + k])) {
      ++k;
    }
    if (k == n) take(3 * n, n);
  } else if (c == '+') {
    if (cp == ' ') take(1, 1);
  } else if (c == '\\') {
    // A text that was escaped again (a request echoed inside a JSON string)
    // doubles the backslashes: "\\\"" is a quotation mark twice escaped.
    const std::size_t run = backslash_run(rest);
    if (cp == '\\') {
      for (std::size_t k = 2; k <= run; k *= 2) take(k, 1);
    }
    const char next = run < rest.size() ? rest[run] : '\0';
    if (const char e = json_short_escape(cp); e != 0 && e != '\\' && next == e) take(run + 1, n);
    if (next == 'u') {
      const long unit = hex_at(text, i + run + 1, 4);
      if (cp <= 0xFFFF && unit == static_cast<long>(cp)) take(run + 5, n);
      const std::string_view low = rest.substr(std::min(run + 5, rest.size()));
      if (cp > 0xFFFF && unit == static_cast<long>(0xD800 + ((cp - 0x10000) >> 10)) &&
          low.substr(0, run) == rest.substr(0, run) && low.substr(run).starts_with("u") &&
          hex_at(low, run + 1, 4) == static_cast<long>(0xDC00 + ((cp - 0x10000) & 0x3FF))) {
        take(2 * run + 10, n);
      }
    }
  } else if (c == '&') {
    if (const auto [ref, length] = html_reference_at(text, i); length != 0 && ref == cp) {
      take(length, n);
    }
  }
}

// Where a spelling of `secret` that starts at `start` ends in `text`;
// npos when none does. Forms can overlap ("%25" is "%" or the start of
// "%25"), so every choice is tried, each state once.
std::size_t spelled_end(std::string_view text, std::size_t start, std::string_view secret) {
  // Most starts fail at the first character: decide those without the search.
  bool begins = false;
  spellings(text, start, secret, 0, [&](std::size_t, std::size_t) { begins = true; });
  if (!begins) return std::string_view::npos;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
  std::unordered_set<std::uint64_t> seen;
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (j == secret.size()) return i;
    if (i >= text.size()) continue;
    if (!seen.insert((static_cast<std::uint64_t>(i - start) << 32) | j).second) continue;
    spellings(text, i, secret, j, [&](std::size_t used, std::size_t matched) {
      stack.emplace_back(i + used, j + matched);
    });
  }
  return std::string_view::npos;
}

bool is_word_character(char32_t cp) {
  return cp < 0x80 && std::isalnum(static_cast<int>(cp)) != 0;
}

// What a JSON short escape ("\\n", "\\\"") stands for; 0 for none.
char32_t short_escaped(char e) {
  for (const char32_t cp : {U'"', U'\\', U'/', U'\b', U'\f', U'\n', U'\r', U'\t'}) {
    if (json_short_escape(cp) == e) return cp;
  }
  return 0;
}

// The character that ends just before `at`, an escape read as the
// character it stands for: a short value after "%3D" or "\\u0022" stands
// alone though the byte before it is a digit.
char32_t character_before(std::string_view text, std::size_t at) {
  if (at >= 3 && text[at - 3] == '%') {
    if (const long byte = hex_at(text, at - 2, 2); byte >= 0) return static_cast<char32_t>(byte);
  }
  if (at >= 6 && text[at - 6] == '\\' && text[at - 5] == 'u') {
    if (const long unit = hex_at(text, at - 4, 4); unit >= 0) return static_cast<char32_t>(unit);
  }
  if (at >= 2 && text[at - 2] == '\\') {
    if (const char32_t cp = short_escaped(text[at - 1]); cp != 0) return cp;
  }
  if (text[at - 1] == ';') {
    for (std::size_t back = 3; back <= std::min<std::size_t>(at, 12); ++back) {
      if (text[at - back] != '&') continue;
      const auto [cp, length] = html_reference_at(text, at - back);
      if (length == back) return cp;
    }
  }
  return static_cast<unsigned char>(text[at - 1]);
}

// The character that starts at `at`, an escape read as the character it
// stands for.
char32_t character_at(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '%') {
    if (const long byte = hex_at(text, at + 1, 2); byte >= 0) return static_cast<char32_t>(byte);
  } else if (c == '\\') {
    const std::string_view rest = text.substr(at);
    const std::size_t run = backslash_run(rest);
    if (run < rest.size() && rest[run] == 'u') {
      if (const long unit = hex_at(text, at + run + 1, 4); unit >= 0) {
        return static_cast<char32_t>(unit);
      }
    } else if (run < rest.size()) {
      if (const char32_t cp = short_escaped(rest[run]); cp != 0) return cp;
    }
  } else if (c == '&') {
    if (const auto [cp, length] = html_reference_at(text, at); length != 0) return cp;
  }
  return static_cast<unsigned char>(c);
}

// `text` with each spelling of `secret` that starts before `*limit`
// replaced by "***", and `*limit` moved to the same place in the result:
// just past the "***" of a spelling that runs across it.
std::string replace_spellings(std::string_view text, std::string_view secret, std::size_t* limit) {
  const bool whole_word = secret.size() < kWholeWordSecretBelow;
  const char first = secret[0];
  const std::size_t looked = std::min(*limit, text.size());
  std::string out;
  std::size_t copied = 0;
  std::size_t moved = looked;
  for (std::size_t i = 0; i < looked; ++i) {
    const char c = text[i];
    if (c != first && c != '%' && c != '+' && c != '\\' && c != '&') continue;
    if (whole_word && i > 0 && is_word_character(character_before(text, i))) continue;
    const std::size_t end = spelled_end(text, i, secret);
    if (end == std::string_view::npos) continue;
    if (whole_word && end < text.size() && is_word_character(character_at(text, end))) continue;
    out.append(text.substr(copied, i - copied));
    out.append("***");
    moved = end >= looked ? out.size() : moved + 3 - (end - i);
    copied = end;
    i = end - 1;
  }
  *limit = moved;
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const long byte = text[i] == '%' ? hex_at(text, i + 1, 2) : -1;
    if (byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

}  // namespace

namespace detail {

std::shared_ptr<const std::vector<std::string>> held_longest_first() {
  return SecretRegistry::instance().snapshot();
}

std::string mask_held_before(std::string text, const std::vector<std::string>& held,
                             std::size_t* limit) {
  for (const std::string& secret : held) text = replace_spellings(text, secret, limit);
  return text;
}

// No code point of n bytes is spelled in more than n * (kDeepestEscape + 5)
// bytes: a "\\u" escape behind the deepest run (twice that for the 4
// bytes of a surrogate pair), an HTML reference of at most 12.
std::size_t longest_spelling(std::size_t secret_size) {
  return secret_size * (kDeepestEscape + 5);
}

}  // namespace detail

std::string mask_held_secrets(std::string_view text) {
  std::size_t limit = text.size();
  return detail::mask_held_before(std::string(text), *detail::held_longest_first(), &limit);
}

std::vector<std::string> signed_query_secrets(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  const std::string_view query = url.substr(question + 1, url.find('#', question) - question - 1);
  std::vector<std::string> out{std::string(query)};
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, amp - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view name = pair.substr(0, equals);
      const std::string_view value = pair.substr(equals + 1);
      // Short values under plain names are the parameters of a signature
      // (an expiry, "host"), not the signature.
      if (value.size() >= kWholeWordSecretBelow || is_secret_key(percent_decoded(name))) {
        out.emplace_back(value);
        if (std::string decoded = percent_decoded(value); decoded != value) {
          out.push_back(std::move(decoded));
        }
      }
    }
    start = amp + 1;
  }
  return out;
}

std::string escape_control_characters(std::string_view raw) {
  if (is_valid_utf8(raw)) return escape_controls(raw, KeptControls::TabAndLineFeed);
  return escape_controls(to_lossy_utf8(raw), KeptControls::TabAndLineFeed);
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
