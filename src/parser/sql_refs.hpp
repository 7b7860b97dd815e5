#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "records/records.hpp"

namespace vorn {

struct ParsedSql {
  std::vector<std::string> refs;
  std::vector<TextPair> sources;
  std::vector<std::string> vars;
  std::vector<std::string> macro_calls;
  JsonMap config;
  bool operator==(const ParsedSql&) const = default;
};

// What a template SQL text references, by pattern search over the raw text.
// Text that is not valid UTF-8 is read with each invalid sequence replaced
// by U+FFFD; text already checked is searched as it is.
ParsedSql parse_sql(std::string_view text);
ParsedSql parse_sql(Utf8View text);

// One configuration block, `{{ config(...) }}`: its byte range in the text
// and the argument text between the call's parentheses.
struct ConfigBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view args;
  bool operator==(const ConfigBlock&) const = default;
};

// The configuration blocks of a text (valid UTF-8), left to right, without
// overlap. A block runs to the "}}" after the call's closing parenthesis,
// passing over quoted strings and brackets, so a hook that holds a template
// or a dictionary argument stays inside it. A block that does not close
// that way (an unbalanced quote or bracket) is read as the plain pattern
// reads it: to the first "}", when that "}}" follows its closing parenthesis.
class ConfigBlockScan {
 public:
  explicit ConfigBlockScan(std::string_view text);
  std::optional<ConfigBlock> next();

 private:
  std::optional<ConfigBlock> plain_block(std::size_t begin, std::size_t args_from);

  std::string_view text_;
  std::size_t pos_ = 0;
  // Bytes the balanced reading may still look at: text full of blocks that
  // never close would otherwise be read again from every opening.
  std::size_t budget_;
  // The first "}" at or after some position, and the closing parenthesis
  // before the white space in front of it, kept while they lie ahead.
  bool brace_searched_ = false;
  std::size_t brace_ = 0;
  std::size_t paren_brace_ = std::string_view::npos;
  std::size_t paren_ = 0;
};

// The key/value pairs of a configuration block's argument text: keyword
// arguments (key=value), or one dictionary ({"key": value, ...}); values
// are booleans, 64-bit integers or texts.
JsonMap config_pairs(std::string_view args);

// The process-wide extraction patterns, one table of them, each compiled
// once on first use.
enum class ExtractionPattern {
  Ref,
  Source,
  Var,
  Call,
  Config,
  MacroStart,
  MaterializationStart,
  TestStart,
  MacroEnd,
  MaterializationEnd,
  TestEnd,
};
const Regex& extraction_pattern(ExtractionPattern which);

inline const Regex& ref_pattern() {
  return extraction_pattern(ExtractionPattern::Ref);
}
inline const Regex& source_pattern() {
  return extraction_pattern(ExtractionPattern::Source);
}
inline const Regex& var_pattern() {
  return extraction_pattern(ExtractionPattern::Var);
}
inline const Regex& call_pattern() {
  return extraction_pattern(ExtractionPattern::Call);
}
inline const Regex& config_pattern() {
  return extraction_pattern(ExtractionPattern::Config);
}
inline const Regex& macro_start_pattern() {
  return extraction_pattern(ExtractionPattern::MacroStart);
}
inline const Regex& materialization_start_pattern() {
  return extraction_pattern(ExtractionPattern::MaterializationStart);
}
inline const Regex& test_start_pattern() {
  return extraction_pattern(ExtractionPattern::TestStart);
}
inline const Regex& macro_end_pattern() {
  return extraction_pattern(ExtractionPattern::MacroEnd);
}
inline const Regex& materialization_end_pattern() {
  return extraction_pattern(ExtractionPattern::MaterializationEnd);
}
inline const Regex& test_end_pattern() {
  return extraction_pattern(ExtractionPattern::TestEnd);
}

bool is_jinja_keyword(std::string_view name);

}  // namespace vorn
