#include "parser/sql_refs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <set>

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
std::vector<std::string> block_calls(std::string_view text) {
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
    const std::string_view inside = text.substr(from, cache.found - from);
    for (const RegexMatch& m : call.find_all(inside)) {
      const std::string_view name = m.group(inside, 1);
      if (is_jinja_keyword(name) || seen.contains(name)) continue;
      seen.emplace(name);
      calls.emplace_back(name);
    }
    p = cache.found + 2;
  }
  return calls;
}

bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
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
  if (equals_ascii_nocase(text, "false")) return JsonValue(false);
  if (equals_ascii_nocase(text, "true")) return JsonValue(true);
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

JsonMap first_config(std::string_view text) {
  JsonMap config;
  const auto m = config_pattern().find(text);
  if (!m) return config;
  for (std::string_view piece : split(m->group(text, 1), ',')) {
    const auto parts = split(piece, '=');
    if (parts.size() != 2) continue;
    const std::string_view key = trim_unicode(parts[0]);
    std::string_view value = trim_unicode(parts[1]);
    const auto is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
    config.insert_or_assign(std::string(key), config_value(value));
  }
  return config;
}

}  // namespace

ParsedSql parse_sql(std::string_view input) {
  // The searches below skip the UTF-8 check; make sure once that it holds.
  std::string repaired;
  std::string_view text = input;
  if (!is_valid_utf8(input)) {
    repaired = to_lossy_utf8(input);
    text = repaired;
  }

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
