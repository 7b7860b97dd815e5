/*
 * Reports how well models are documented in the manifest: one model's description and columns, the
 * schema coverage across the selected models, or where a model's schema file most likely sits.
 * Each report gets its counts from figures_of, which walks a model's columns once, and prints them
 * through the shared output stream; the manifest is only read. check_schema sorts the selected
 * models into complete, partial and without-schema groups in one walk over the name-ordered model
 * map, then prints the groups.
 */
#include "commands/schema.hpp"

#include <filesystem>

#include "base/output.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

// Counts for one model; documented and tested are subsets of columns, so neither can exceed
// columns.
struct Figures {
  bool has_description = false;
  std::size_t columns = 0;
  std::size_t documented = 0;
  std::size_t tested = 0;
};

// Walks each column once, and a column can add to both counts: three columns where two have
// descriptions and one has tests give 3, 2 and 1.
Figures figures_of(const ModelInfo& model) {
  Figures f;
  f.has_description = !model.description.empty();
  f.columns = model.columns.size();
  for (const auto& [name, column] : model.columns) {
    if (!column.description.empty()) ++f.documented;
    if (!column.tests.empty()) ++f.tested;
  }
  return f;
}

void print_model_check(const std::string& name, const ModelInfo& model) {
  OutputStream& o = out();
  Figures f = figures_of(model);
  o.write(
      {paint("\nSchema check for model '"), paint(name, Color::BrightWhite).bold(), paint("':\n")});
  o.write({paint("  Path: "), dim(model.path), paint("\n")});
  if (f.has_description) {
    o.write({paint("  ✓ Model description: "), paint("present", Color::Green), paint("\n")});
  } else {
    o.write({paint("  ✗ Model description: "), paint("missing", Color::Red), paint("\n")});
  }
  // With no columns the documentation and test lines would have a zero whole, so the report stops
  // after the description line.
  if (f.columns == 0) {
    o.write(std::string_view("  ✗ No columns defined in schema\n"));
    return;
  }
  o.write({paint("  ✓ Columns defined: "), paint(std::to_string(f.columns), Color::Green),
           paint("\n")});
  o.write(
      {paint("  Documentation: "), paint(std::to_string(f.documented), Color::Yellow),
       paint(fmt::format("/{} columns ({}%)\n", f.columns, format_percent(f.documented, f.columns)))
           .own()});
  // The gap list is printed only when some column lacks a description; a fully documented model
  // goes straight to the test count.
  if (f.documented < f.columns) {
    o.write(std::string_view("\n  Undocumented columns:\n"));
    // Column maps are in name order.
    for (const auto& [column_name, column] : model.columns) {
      if (column.description.empty()) o.write({paint("    - "), dim(column_name), paint("\n")});
    }
  }
  o.write({paint("\n  Tests: "), paint(std::to_string(f.tested), Color::Yellow),
           paint(fmt::format("/{} columns have tests\n", f.columns)).own()});
}

// Pointers into the manifest's model map, so the lists copy no names or models; they stay usable
// only while that manifest is alive and unchanged.
struct Listed {
  const std::string* name;
  const ModelInfo* model;
};

}  // namespace

// Trailing slashes are dropped, but one character is always kept, so "//" shrinks to "/" and falls
// back to "models". Examples: "models/staging/orders.sql" gives "models/staging", "models/x/"
// gives "models", and "orders.sql" gives an empty parent.
std::string schema_folder(std::string_view model_path) {
  std::string_view trimmed = model_path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed == "/") return "models";
  return std::filesystem::path(trimmed).parent_path().string();
}

Status check_schema(const SchemaCheckCmd& options, const TarqManifest& manifest) {
  // Compiled first, also when only one model is checked.
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  // A named model skips the layer and path filters. The name is normalized before the lookup, and
  // an unknown name fails with the model-not-found error.
  if (options.model) {
    std::string name = normalize_model_name(*options.model);
    auto it = manifest.models.find(name);
    if (it == manifest.models.end()) return fail(model_not_found_error(name));
    print_model_check(name, it->second);
    return {};
  }

  // Only the complete group is a bare count; the other two keep entries because one of them is
  // listed by name.
  std::size_t complete = 0;
  std::vector<Listed> partial;
  std::vector<Listed> without;
  // Visited in name order, so both lists come out sorted.
  for (const auto& [name, model] : manifest.models) {
    Result<bool> selected =
        model_selected(*filter, name, model, options.layer, options.path_filter);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (!*selected) continue;
    bool has_description = !model.description.empty();
    bool has_columns = !model.columns.empty();
    // A model with both a description and columns is complete, one with neither has no schema, and
    // one with exactly one of the two is partial.
    if (has_description && has_columns) {
      ++complete;
    } else if (!has_description && !has_columns) {
      without.push_back({&name, &model});
    } else {
      partial.push_back({&name, &model});
    }
  }

  std::size_t total = complete + partial.size() + without.size();
  OutputStream& o = out();
  o.write(std::string_view("\nSchema Coverage:\n"));
  o.write(
      {paint("  Total models: "), paint(std::to_string(total), Color::BrightWhite), paint("\n")});
  o.write(
      {paint("  ✓ Complete schema: "), paint(std::to_string(complete), Color::Green),
       paint(fmt::format(" ({}%)\n", total == 0 ? "0" : format_percent(complete, total))).own()});
  o.write({paint("  ⚠ Partial schema: "), paint(std::to_string(partial.size()), Color::Yellow),
           paint("\n")});
  o.write(
      {paint("  ✗ No schema: "), paint(std::to_string(without.size()), Color::Red), paint("\n")});

  // show_all lists the partial models instead of those without schema; the group not chosen is
  // only counted.
  const std::vector<Listed>& shown = options.show_all ? partial : without;
  if (!shown.empty()) {
    o.write(std::string_view(options.show_all ? "\nModels with partial schema:\n"
                                              : "\nModels without schema:\n"));
    Color color = options.show_all ? Color::Yellow : Color::Red;
    for (const Listed& entry : shown) {
      o.write({paint("  - "), paint(*entry.name, color), paint(" "),
               dim(fmt::format("({})", entry.model->path)), paint("\n")});
    }
  }
  return {};
}

Status locate_schema(std::string_view model_name, const TarqManifest& manifest) {
  std::string name = normalize_model_name(model_name);
  auto it = manifest.models.find(name);
  if (it == manifest.models.end()) return fail(model_not_found_error(name));
  const ModelInfo& model = it->second;
  Figures f = figures_of(model);

  OutputStream& o = out();
  o.write(
      {paint("\nSchema information for '"), paint(name, Color::BrightWhite).bold(), paint("':\n")});
  o.write({paint("  Model path: "), dim(model.path), paint("\n")});
  // A model with neither a description nor columns reports "Not defined" and returns before the
  // location hint.
  if (!f.has_description && f.columns == 0) {
    o.write({paint("  Schema status: "), paint("Not defined", Color::Red), paint("\n")});
    return {};
  }
  o.write({paint("  Schema status: "), paint("Defined", Color::Green), paint("\n")});
  if (f.has_description) {
    o.write({paint("\n  Description:\n    "), dim(model.description).lines(), paint("\n")});
  }
  if (f.columns > 0) {
    o.write({paint("\n  Columns: "), paint(std::to_string(f.columns), Color::Yellow), paint("\n")});
    o.write({paint("  Documented: "), paint(std::to_string(f.documented), Color::Green),
             paint(fmt::format("/{} ({}%)\n", f.columns, format_percent(f.documented, f.columns)))
                 .own()});
    o.write(
        {paint("  With tests: "), paint(std::to_string(f.tested), Color::Green),
         paint(fmt::format("/{} ({}%)\n", f.columns, format_percent(f.tested, f.columns))).own()});
  }
  o.write(std::string_view(
      "\n  Note: Schema definitions are typically in schema.yml files in the model's directory\n"));
  // schema_folder returns an empty string for a model at the project root, which prints as
  // "/schema.yml".
  o.write({paint("  Likely location: "), dim(schema_folder(model.path)), paint("/schema.yml\n")});
  return {};
}

}  // namespace vorn
