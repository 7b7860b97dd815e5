#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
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
ParsedSql parse_sql(std::string_view text);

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
