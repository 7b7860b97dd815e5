#pragma once

// Pieces shared by the report commands: the name, layer and path filters,
// the materialization shown for a model, number formatting and the rule
// line between report sections.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/style.hpp"
#include "base/user_pattern.hpp"
#include "manifest/model_name.hpp"
#include "records/records.hpp"

namespace vorn {

// The `--filter` pattern, compiled with the engine's defaults
// (case-sensitive, unanchored). A pattern that does not compile fails with the
// engine's own description and no context. No pattern: nullopt.
Result<std::optional<UserPattern>> compile_filter(const std::optional<std::string>& pattern);

// True without a filter; else whether it matches somewhere in `name`.
Result<bool> filter_accepts(const std::optional<UserPattern>& filter, std::string_view name);

// `--layer`: the lowercased path holds "/" + layer, or "\" + layer + "/"
// (layer lowercased too). Plain substring tests.
bool layer_matches(std::string_view path, std::string_view layer);

// `--path`: both lowercased, every "\" turned into "/", then a substring test.
bool path_matches(std::string_view path, std::string_view fragment);

// The three model filters of the reports, in their order: `--filter` on the
// name, then `--layer` and `--path` on the model's path.
Result<bool> model_selected(const std::optional<UserPattern>& filter, std::string_view name,
                            const ModelInfo& model, const std::optional<std::string>& layer,
                            const std::optional<std::string>& path_filter);

// `model_selected` for every model of `models`, in the map's order: one flag
// a model; the error, if any, is the one of the first model in order.
Result<std::vector<char>> select_models(const std::optional<UserPattern>& filter,
                                        const NameMap<ModelInfo>& models,
                                        const std::optional<std::string>& layer,
                                        const std::optional<std::string>& path_filter);

// The "materialized" text of the model's config, else "view".
std::string materialization(const ModelInfo& model);

// `value` with `decimals` decimals; an exact half goes to the even neighbour.
std::string format_decimal(double value, int decimals);

// `part` of `whole` in percent, no decimals (`whole` must not be 0).
std::string format_percent(std::size_t part, std::size_t whole);

// `items` (texts or views) joined with `separator`.
template <typename Texts>
std::string join(const Texts& items, std::string_view separator) {
  std::string joined;
  for (bool first = true; const auto& item : items) {
    if (!first) joined += separator;
    joined += item;
    first = false;
  }
  return joined;
}

// Sorts names by their bytes, keeping equal ones in order.
void sort_bytewise(std::vector<std::string>& names);

// The rule between report sections: 80 "═", bright blue.
Styled report_rule();

}  // namespace vorn
