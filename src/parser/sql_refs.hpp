#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "manifest/records.hpp"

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

// The process-wide patterns, compiled once on first use.
const Regex& ref_pattern();
const Regex& source_pattern();
const Regex& var_pattern();
const Regex& call_pattern();
const Regex& config_pattern();
const Regex& macro_start_pattern();
const Regex& materialization_start_pattern();
const Regex& test_start_pattern();
const Regex& macro_end_pattern();
const Regex& materialization_end_pattern();
const Regex& test_end_pattern();

bool is_jinja_keyword(std::string_view name);

}  // namespace vorn
