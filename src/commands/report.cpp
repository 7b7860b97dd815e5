/*
 * Shared filter and formatting helpers for the report commands. compile_filter turns optional
 * pattern text into an optional compiled pattern. model_selected chains that name filter with the
 * layer and path tests on the model's path, and select_models applies it across a model map,
 * giving one flag per model in map order. The formatting helpers render decimals through snprintf
 * and build the bright blue section rule.
 */
#include "commands/report.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/text_case.hpp"

namespace vorn {

Result<std::optional<UserPattern>> compile_filter(const std::optional<std::string>& pattern) {
  // An absent pattern succeeds with an empty optional, which filter_accepts treats as accepting
  // every name.
  if (!pattern) return std::optional<UserPattern>();
  Result<UserPattern> compiled = UserPattern::compile(*pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return std::optional<UserPattern>(std::move(*compiled));
}

Result<bool> filter_accepts(const std::optional<UserPattern>& filter, std::string_view name) {
  if (!filter) return true;
  return filter->is_match(name);
}

bool layer_matches(std::string_view path, std::string_view layer) {
  std::string p = to_lower_unicode(path);
  std::string l = to_lower_unicode(layer);
  // Example: path "models/Staging/orders.sql" with layer "staging" lowercases to a text containing
  // "/staging", so it matches. The first test also matches a segment that only starts with the
  // layer, such as "/staging_old".
  return p.find("/" + l) != std::string::npos || p.find("\\" + l + "/") != std::string::npos;
}

namespace {
std::string normalize_for_path_test(std::string_view text) {
  std::string s = to_lower_unicode(text);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}
}  // namespace

bool path_matches(std::string_view path, std::string_view fragment) {
  return normalize_for_path_test(path).find(normalize_for_path_test(fragment)) != std::string::npos;
}

Result<bool> model_selected(const std::optional<UserPattern>& filter, std::string_view name,
                            const ModelInfo& model, const std::optional<std::string>& layer,
                            const std::optional<std::string>& path_filter) {
  Result<bool> accepted = filter_accepts(filter, name);
  // A matcher error or a rejected name is returned as it is, so the path tests run only for names
  // the filter accepts.
  if (!accepted || !*accepted) return accepted;
  if (layer && !layer_matches(model.path, *layer)) return false;
  if (path_filter && !path_matches(model.path, *path_filter)) return false;
  return true;
}

Result<std::vector<char>> select_models(const std::optional<UserPattern>& filter,
                                        const NameMap<ModelInfo>& models,
                                        const std::optional<std::string>& layer,
                                        const std::optional<std::string>& path_filter) {
  // One thread: the matcher takes a fraction of a microsecond a name once
  // its states are built, and threads sharing a pattern would wait on one
  // another while it builds them (bench/regex).
  std::vector<char> chosen;
  chosen.reserve(models.size());
  for (const auto& [name, model] : models) {
    Result<bool> selected = model_selected(filter, name, model, layer, path_filter);
    if (!selected) return std::unexpected(std::move(selected.error()));
    // char rather than bool gives a plain byte vector instead of the packed std::vector<bool>.
    chosen.push_back(*selected ? 1 : 0);
  }
  return chosen;
}

std::string materialization(const ModelInfo& model) {
  auto it = model.config.find("materialized");
  if (it != model.config.end()) {
    if (const std::string* text = it->second.as_string()) return *text;
  }
  return "view";
}

std::string format_decimal(double value, int decimals) {
  // printf rounds the exact binary value in the current rounding mode, which
  // is to nearest with ties to even: 12.5 gives 12 and 37.5 gives 38.
  char buffer[64];
  // snprintf returns the length it needed. When that does not fit in 64 bytes, the text is
  // formatted again into a string of n + 1 bytes, leaving room for the terminator, and then
  // trimmed to n.
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string format_percent(std::size_t part, std::size_t whole) {
  // Example: 1 of 3 gives 33.333…, which is printed as "33".
  return format_decimal(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 0);
}

void sort_bytewise(std::vector<std::string>& names) {
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  std::stable_sort(names.begin(), names.end());
}

Styled report_rule() {
  std::string line;
  line.reserve(80 * 3);
  // Each "═" takes three bytes in UTF-8, hence the reservation of 80 × 3.
  for (int i = 0; i < 80; ++i) line += "\u2550";
  return paint(std::move(line), Color::BrightBlue);
}

}  // namespace vorn
