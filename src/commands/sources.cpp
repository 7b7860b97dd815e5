/*
 * Prints what the manifest records about data sources: a numbered list of sources with optional
 * table and column detail, the models that read a source or one of its tables, and one source's
 * details. Models name what they read as source and table pairs. list_sources joins each pair into
 * "source.table" text to find tables no model reads, while show_source_usage compares the two
 * parts directly. Every report only reads the manifest, walks its name-ordered maps, and fails
 * with an Error on an unknown name or a bad filter.
 */
#include "commands/sources.hpp"

#include <algorithm>
#include <set>

#include "base/escape.hpp"
#include "base/output.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

// Builds the "source.table" key of the used set in list_sources; the filling loop and the unused
// check must both build it this way for the lookup to match.
std::string pair_text(std::string_view source, std::string_view table) {
  return fmt::format("{}.{}", source, table);
}

// Columns are printed only when show_columns is set and the table has any; a table's description
// is printed either way.
void print_tables(OutputStream& o, const SourceInfo& source, bool show_columns) {
  o.write({paint("     Tables ("), paint(std::to_string(source.tables.size()), Color::Yellow),
           paint("):\n")});
  for (const auto& [table_name, table] : source.tables) {
    o.write({paint("       • "), paint(table_name, Color::Green), paint("\n")});
    if (!table.description.empty()) {
      o.write({paint("         "), dim(table.description).lines(), paint("\n")});
    }
    if (!show_columns || table.columns.empty()) continue;
    o.write({paint("         Columns ("),
             paint(std::to_string(table.columns.size()), Color::Yellow), paint("):\n")});
    for (const auto& [column_name, column] : table.columns) {
      o.write({paint("           - "), paint(column_name, Color::White)});
      if (!column.description.empty()) o.write({paint(": "), dim(column.description).lines()});
      if (!column.tests.empty()) {
        o.write({paint(" "),
                 paint(fmt::format("[tests: {}]", join(column.tests, ", ")), Color::BrightGreen)});
      }
      o.write(std::string_view("\n"));
    }
  }
}

// Pointers into the manifest's maps, so each match is recorded without copying; the entries must
// not outlive the manifest.
struct UsageEntry {
  const std::string* model_name;
  const ModelInfo* model;
  const std::string* table;
};

}  // namespace

// Control characters in the name are escaped, so they appear as escape text in the message rather
// than as raw characters.
Error source_not_found_error(std::string_view source) {
  return Error(fmt::format("Source '{}' not found in manifest", escape_controls(source)));
}

Status list_sources(const SourcesListCmd& options, const TarqManifest& manifest) {
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  // Filled only when show_unused is set; otherwise it stays empty and is never looked at.
  std::set<std::string, std::less<>> used;
  if (options.show_unused) {
    for (const auto& [name, model] : manifest.models) {
      for (const auto& [source, table] : model.sources) used.insert(pair_text(source, table));
    }
  }

  OutputStream& o = out();
  o.write({paint("\nSources in project '"), paint(manifest.project_name, Color::BrightWhite).bold(),
           paint("': \n")});

  // Either detail option switches to per-table output, so show_columns alone also brings in the
  // table list.
  const bool detailed = options.show_tables || options.show_columns;
  std::size_t source_count = 0;
  std::size_t table_count = 0;
  for (const auto& [name, source] : manifest.sources) {
    Result<bool> accepted = filter_accepts(*filter, name);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    if (!*accepted) continue;
    if (options.show_unused) {
      // A source is kept when at least one of its tables has no reading model; a source without
      // tables has no unused table and is skipped.
      bool has_unused = std::any_of(source.tables.begin(), source.tables.end(), [&](const auto& t) {
        return !used.contains(pair_text(name, t.first));
      });
      if (!has_unused) continue;
    }

    // Only sources that pass the filters are numbered, so the numbers run 1, 2, 3 without gaps.
    ++source_count;
    o.write({paint("\n  "), dim(std::to_string(source_count)), paint(". "),
             paint(name, Color::BrightCyan).bold(), paint("\n")});
    if (source.database) {
      o.write({paint("     Database: "), paint(*source.database, Color::BrightWhite)});
    }
    // The database and schema share one line, and the newline after them is written even when
    // neither is set.
    if (source.schema) o.write({paint("  Schema: "), paint(*source.schema, Color::BrightWhite)});
    o.write(std::string_view("\n"));
    if (!source.description.empty()) {
      o.write({paint("     "), dim(source.description).lines(), paint("\n")});
    }
    if (detailed) {
      print_tables(o, source, options.show_columns);
    } else {
      o.write({paint("     Tables: "), paint(std::to_string(source.tables.size()), Color::Yellow),
               paint("\n")});
    }
    if (!source.path.empty()) o.write({paint("     Path: "), dim(source.path), paint("\n")});
    // All tables of a printed source are added, including the used ones when show_unused is set.
    table_count += source.tables.size();
  }

  o.write({paint("\nTotal: "), paint(std::to_string(source_count), Color::BrightWhite),
           paint(" sources, "), paint(std::to_string(table_count), Color::BrightWhite),
           paint(" tables\n")});
  return {};
}

Status show_source_usage(std::string_view source_table, const TarqManifest& manifest) {
  // Splits on every dot: "src" gives one piece, "src.orders" two, and "a.b.c" three. On the last
  // piece find returns npos, and substr clamps the oversized length to the rest of the text.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = source_table.find('.', start);
    pieces.push_back(source_table.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At most one dot is allowed, and a name with more is rejected before any lookup.
  if (pieces.size() > 2) {
    return fail("Invalid source format. Use 'source_name' or 'source_name.table_name'");
  }
  std::string_view source_name = pieces[0];
  std::optional<std::string_view> table_name;
  if (pieces.size() == 2) table_name = pieces[1];

  auto source = manifest.sources.find(source_name);
  if (source == manifest.sources.end()) return fail(source_not_found_error(source_name));
  // A given table must be one of the source's declared tables, so an unknown table fails instead
  // of printing an empty list.
  if (table_name && !source->second.tables.contains(*table_name)) {
    return fail("Table '{}' not found in source '{}'", escape_controls(*table_name),
                escape_controls(source_name));
  }

  // One entry per matching pair; the map walk is already in name order and
  // keeps each model's pairs in their own order.
  std::vector<UsageEntry> entries;
  // When only a source is given, a model that reads several of its tables appears once per table.
  for (const auto& [model_name, model] : manifest.models) {
    for (const auto& [source_text, table_text] : model.sources) {
      // The source part must match exactly; the table test applies only when a table was given.
      if (source_text != source_name) continue;
      if (table_name && table_text != *table_name) continue;
      entries.push_back({&model_name, &model, &table_text});
    }
  }

  OutputStream& o = out();
  if (table_name) {
    o.write({paint("\nModels using source '"),
             paint(std::string(source_name), Color::BrightCyan).bold(), paint("."),
             paint(std::string(*table_name), Color::BrightCyan).bold(), paint("':\n")});
  } else {
    o.write({paint("\nModels using source '"),
             paint(std::string(source_name), Color::BrightCyan).bold(), paint("':\n")});
  }
  // A known source that no model reads is not an error: a note is printed and the command
  // succeeds.
  if (entries.empty()) {
    o.write({paint("  "), dim("No models found using this source"), paint("\n")});
    return {};
  }

  std::size_t count = 0;
  for (const UsageEntry& entry : entries) {
    ++count;
    o.write({paint("\n  "), dim(std::to_string(count)), paint(". "),
             paint(*entry.model_name, Color::BrightGreen).bold(), paint(" "),
             dim(fmt::format("(uses {}.{})", source_name, *entry.table)), paint("\n")});
    o.write({paint("     Path: "), dim(entry.model->path), paint("\n")});
    o.write({paint("     Materialization: "), paint(materialization(*entry.model), Color::Cyan),
             paint("\n")});
    if (!entry.model->tags.empty()) {
      o.write({paint("     Tags: "), paint(join(entry.model->tags, ", "), Color::Magenta),
               paint("\n")});
    }
  }
  // The total counts entries, that is model and table pairs, so a model reading two tables adds
  // two.
  o.write({paint("\nTotal: "), paint(std::to_string(entries.size()), Color::BrightWhite),
           paint(" models\n")});
  return {};
}

Status locate_source(std::string_view source_name, const TarqManifest& manifest) {
  auto it = manifest.sources.find(source_name);
  if (it == manifest.sources.end()) return fail(source_not_found_error(source_name));
  const SourceInfo& source = it->second;

  OutputStream& o = out();
  o.write({paint("\nSource information for '"),
           paint(std::string(source_name), Color::BrightCyan).bold(), paint("':\n")});
  if (source.database) {
    o.write({paint("  Database: "), paint(*source.database, Color::BrightWhite), paint("\n")});
  }
  if (source.schema) {
    o.write({paint("  Schema: "), paint(*source.schema, Color::BrightWhite), paint("\n")});
  }
  if (!source.description.empty()) {
    o.write(
        {paint("\n  Description:\n"), paint("    "), dim(source.description).lines(), paint("\n")});
  }
  o.write({paint("\n  Tables: "), paint(std::to_string(source.tables.size()), Color::Yellow),
           paint("\n")});
  for (const auto& [table_name, table] : source.tables) {
    o.write({paint("    • "), paint(table_name, Color::Green), paint("\n")});
  }
  // An empty path means the manifest holds no defining file for the source, so a note takes its
  // place.
  if (!source.path.empty()) {
    o.write(
        {paint("\n  Defined in: "), paint(source.path, Color::BrightWhite).bold(), paint("\n")});
  } else {
    o.write(std::string_view("\n  Note: YAML file path not tracked in manifest\n"));
  }
  return {};
}

}  // namespace vorn
