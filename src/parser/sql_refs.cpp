#include "parser/sql_refs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/text_case.hpp"
#include "base/utf8.hpp"

namespace vorn {

namespace {

// In the order of ExtractionPattern. The sources are written in the
// documented syntax; `\w` and `\s` are the Unicode classes, which
// `compile_fixed` spells out as properties.
constexpr std::array<std::string_view, 11> kExtractionPatterns = {
    R"(ref\s*\(\s*['"]([^'"]+)['"]\s*\))",
    R"(source\s*\(\s*['"]([^'"]+)['"]\s*,\s*['"]([^'"]+)['"]\s*\))",
    R"(var\s*\(\s*['"]([^'"]+)['"]\s*\))",
    R"((\w+)\s*\()",
    R"(\{\{\s*config\s*\(([^}]+)\)\s*\}\})",
    R"((?s)\{%-?\s*macro\s+(\w+)\s*\()",
    R"((?s)\{%-?\s*materialization\s+([\w_]+)\s*,([^%]*)-?%\})",
    R"((?s)\{%-?\s*test\s+(\w+)\s*\()",
    R"((?s)\{%-?\s*endmacro\s*-?%\})",
    R"((?s)\{%-?\s*endmaterialization\s*-?%\})",
    R"((?s)\{%-?\s*endtest\s*-?%\})",
};
static_assert(kExtractionPatterns.size() ==
              static_cast<std::size_t>(ExtractionPattern::TestEnd) + 1);

}  // namespace

const Regex& extraction_pattern(ExtractionPattern which) {
  // Kept for the life of the process: worker threads may still search with
  // them while it ends.
  static std::array<std::once_flag, kExtractionPatterns.size()> once;
  static std::array<const Regex*, kExtractionPatterns.size()> compiled{};
  const auto i = static_cast<std::size_t>(which);
  std::call_once(once[i],
                 [i] { compiled[i] = new Regex(Regex::compile_fixed(kExtractionPatterns[i])); });
  return *compiled[i];
}

bool is_jinja_keyword(std::string_view name) {
  static constexpr std::array<std::string_view, 43> keywords = {
      "ref",       "source",     "var",           "config",   "if",       "elif",      "else",
      "endif",     "for",        "endfor",        "while",    "endwhile", "macro",     "endmacro",
      "call",      "endcall",    "block",         "endblock", "filter",   "endfilter", "set",
      "endset",    "include",    "import",        "from",     "extends",  "do",        "with",
      "endwith",   "autoescape", "endautoescape", "raw",      "endraw",   "trans",     "endtrans",
      "pluralize", "range",      "loop",          "cycler",   "joiner",   "namespace", "dict",
      "lipsum"};
  return std::find(keywords.begin(), keywords.end(), name) != keywords.end();
}

namespace {

// Names called inside "{{ }}" and "{% %}" blocks, keywords excluded, each
// once in order of first occurrence. An opening pair without a closing pair
// is skipped and the scan goes on one byte later; to stay linear on text full
// of unclosed pairs, the last search for each closing pair is remembered and
// reused while its answer still lies ahead.
std::vector<std::string> block_calls(Utf8View checked) {
  const std::string_view text = checked;
  std::vector<std::string> calls;
  std::set<std::string, std::less<>> seen;
  struct Cached {
    bool searched = false;
    std::size_t found = std::string_view::npos;
  };
  Cached close_braces, close_percent;
  const Regex& call = call_pattern();

  std::size_t p = 0;
  while (text.size() >= 2 && p + 1 < text.size()) {
    if (text[p] != '{' || (text[p + 1] != '{' && text[p + 1] != '%')) {
      ++p;
      continue;
    }
    const bool braces = text[p + 1] == '{';
    Cached& cache = braces ? close_braces : close_percent;
    const std::size_t from = p + 2;
    if (!cache.searched || (cache.found != std::string_view::npos && cache.found < from)) {
      cache.found = text.find(braces ? "}}" : "%}", from);
      cache.searched = true;
    }
    if (cache.found == std::string_view::npos) {
      ++p;
      continue;
    }
    // Cut just inside the pairs, between characters, so always a piece.
    if (const std::optional<Utf8View> inside = checked.substr(from, cache.found - from)) {
      for (const RegexMatch& m : call.find_all(*inside)) {
        const std::string_view name = m.group(*inside, 1);
        if (is_jinja_keyword(name) || seen.contains(name)) continue;
        seen.emplace(name);
        calls.emplace_back(name);
      }
    }
    p = cache.found + 2;
  }
  return calls;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::size_t digits_from = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;
  for (std::size_t i = digits_from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = s[0] == '+' ? s.substr(1) : s;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

JsonValue config_value(std::string_view text) {
  if (equals_ignoring_ascii_case(text, "false")) return JsonValue(false);
  if (equals_ignoring_ascii_case(text, "true")) return JsonValue(true);
  if (auto n = parse_i64(text)) return JsonValue(*n);
  return JsonValue(std::string(text));
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return value;
}

// The position after the Unicode white space at `i` (valid UTF-8).
std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      len = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      len = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      len = 2;
      cp = lead & 0x1F;
    }
    if (i + len > text.size()) break;
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_unicode_space(cp)) break;
    i += len;
  }
  return i;
}

constexpr std::size_t kNotFound = std::string_view::npos;

// The position of the quote that closes the string opened at `open`, or
// kNotFound; a backslash escapes the byte after it. In a block (`in_block`),
// a "}" that closes no "{" of the string also gives kNotFound: a string in a
// block may hold a whole template, but one holding the block's own end was
// opened by a stray quote.
std::size_t string_end(std::string_view text, std::size_t open, bool in_block) {
  const char quote = text[open];
  long braces = 0;
  for (std::size_t j = open + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '\\') {
      ++j;
    } else if (c == quote) {
      return j;
    } else if (in_block && c == '{') {
      ++braces;
    } else if (in_block && c == '}' && --braces < 0) {
      return kNotFound;
    }
  }
  return kNotFound;
}

bool opens(char c) {
  return c == '(' || c == '[' || c == '{';
}
bool closes(char c) {
  return c == ')' || c == ']' || c == '}';
}

// The pieces of `text` between the `sep` bytes outside strings and brackets.
std::vector<std::string_view> split_outside(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      const std::size_t end = string_end(text, i, false);
      if (end == kNotFound) break;
      i = end;
    } else if (opens(c)) {
      ++depth;
    } else if (closes(c)) {
      --depth;
    } else if (c == sep && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The inside of `text` when it is one bracketed dictionary, "{" to its
// matching "}" and nothing after.
std::optional<std::string_view> dictionary_inside(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      const std::size_t end = string_end(text, i, false);
      if (end == kNotFound) return std::nullopt;
      i = end;
    } else if (opens(c)) {
      ++depth;
    } else if (closes(c) && --depth == 0) {
      if (i + 1 != text.size()) return std::nullopt;
      return text.substr(1, text.size() - 2);
    }
  }
  return std::nullopt;
}

const Regex& config_start_pattern() {
  static const Regex& r = *new Regex(Regex::compile_fixed(R"(\{\{\s*config\s*\()"));
  return r;
}

}  // namespace

ConfigBlockScan::ConfigBlockScan(std::string_view text)
    : text_(text), budget_(4 * text.size() + 4096) {}

std::optional<ConfigBlock> ConfigBlockScan::next() {
  while (pos_ < text_.size()) {
    const auto start = config_start_pattern().find(text_, pos_);
    if (!start) break;
    const std::size_t begin = start->start();
    const std::size_t args_from = start->end();

    // Balanced reading: to the parenthesis that closes the call, over
    // strings and brackets; then only white space before "}}". It looks at
    // no more than the budget left.
    const std::string_view window =
        text_.substr(0, args_from + std::min(budget_, text_.size() - args_from));
    long depth = 1;
    std::size_t i = args_from;
    std::optional<ConfigBlock> block;
    for (; i < window.size(); ++i) {
      const char c = window[i];
      if (is_quote(c)) {
        const std::size_t end = string_end(window, i, true);
        if (end == kNotFound) {
          i = window.size();
          break;
        }
        i = end;
      } else if (opens(c)) {
        ++depth;
      } else if (closes(c) && --depth == 0) {
        const std::size_t after = skip_space(window, i + 1);
        if (c == ')' && window.substr(after, 2) == "}}") {
          block = ConfigBlock{begin, after + 2, text_.substr(args_from, i - args_from)};
        }
        i = after;
        break;
      }
    }
    budget_ -= std::min(budget_, i - args_from);

    if (!block) block = plain_block(begin, args_from);
    if (block) {
      pos_ = block->end;
      return block;
    }
    pos_ = begin + 1;
  }
  pos_ = text_.size();
  return std::nullopt;
}

// The plain pattern's reading: the arguments end at the first "}", which
// must begin "}}" and follow the closing parenthesis and white space.
std::optional<ConfigBlock> ConfigBlockScan::plain_block(std::size_t begin, std::size_t args_from) {
  if (!brace_searched_ || (brace_ != kNotFound && brace_ < args_from)) {
    brace_ = text_.find('}', args_from);
    brace_searched_ = true;
  }
  if (brace_ == kNotFound || brace_ + 1 >= text_.size() || text_[brace_ + 1] != '}') {
    return std::nullopt;
  }
  if (paren_brace_ != brace_) {
    // Many openings may share one brace; its trailing white space is
    // measured once.
    paren_brace_ = brace_;
    const std::string_view before = trim_unicode(text_.substr(args_from, brace_ - args_from));
    paren_ = before.empty() || before.back() != ')'
                 ? kNotFound
                 : static_cast<std::size_t>(before.data() - text_.data()) + before.size() - 1;
  }
  if (paren_ == kNotFound || paren_ < args_from) return std::nullopt;
  return ConfigBlock{begin, brace_ + 2, text_.substr(args_from, paren_ - args_from)};
}

JsonMap config_pairs(std::string_view args) {
  JsonMap config;
  if (const auto inside = dictionary_inside(trim_unicode(args))) {
    for (std::string_view piece : split_outside(*inside, ',')) {
      const auto parts = split_outside(piece, ':');
      if (parts.size() != 2) continue;
      const std::string_view key = strip_quotes(trim_unicode(parts[0]));
      const std::string_view value = strip_quotes(trim_unicode(parts[1]));
      config.insert_or_assign(std::string(key), config_value(value));
    }
    return config;
  }
  for (std::string_view piece : split(args, ',')) {
    const auto parts = split(piece, '=');
    if (parts.size() != 2) continue;
    const std::string_view key = trim_unicode(parts[0]);
    const std::string_view value = strip_quotes(trim_unicode(parts[1]));
    config.insert_or_assign(std::string(key), config_value(value));
  }
  return config;
}

namespace {

// The pairs of the first block with arguments: `{{ config() }}` names no
// setting, so a block after it still configures the model (the compiler
// removes both all the same).
JsonMap first_config(std::string_view text) {
  if (text.find("config") == std::string_view::npos) return {};
  ConfigBlockScan scan(text);
  while (const auto block = scan.next()) {
    if (!block->args.empty()) return config_pairs(block->args);
  }
  return {};
}

}  // namespace

ParsedSql parse_sql(std::string_view input) {
  if (const std::optional<Utf8View> text = Utf8View::check(input)) return parse_sql(*text);
  return parse_sql(Utf8String::lossy(input).view());
}

ParsedSql parse_sql(Utf8View text) {
  ParsedSql out;
  for (const RegexMatch& m : ref_pattern().find_all(text)) out.refs.emplace_back(m.group(text, 1));
  for (const RegexMatch& m : source_pattern().find_all(text)) {
    out.sources.emplace_back(std::string(m.group(text, 1)), std::string(m.group(text, 2)));
  }
  for (const RegexMatch& m : var_pattern().find_all(text)) out.vars.emplace_back(m.group(text, 1));
  out.macro_calls = block_calls(text);
  out.config = first_config(text);
  return out;
}

}  // namespace vorn
