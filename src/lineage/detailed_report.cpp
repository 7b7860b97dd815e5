/*
 * Writes the complete lineage of one model to the shared output stream in a fixed order: a header,
 * the statistics and the target model, then upstream sources, upstream models, downstream models
 * and macros. Each of those last four appears only when it has entries, and a heavy rule closes
 * the report. Every section opens with section_heading, and upstream and downstream models share
 * print_model_block, differing only in heading and name colour. show_content gates the SQL and
 * macro bodies, and show_columns gates the column lists. Project text such as SQL is written with
 * its tabs and line breaks kept.
 */
#include "lineage/detailed_report.hpp"

#include "base/output.hpp"
#include "lineage/report_text.hpp"

namespace vorn {

namespace {

// Repeats the box-drawing character width times, so width counts glyphs, not bytes; the result is
// dimmed.
Styled light_rule(std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width; ++i) text += "─";
  return dim(std::move(text));
}

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// The heavy rule, the heading, the heavy rule.
void section_heading(OutputStream& o, Styled heading) {
  // The leading line break leaves a blank line between a section and whatever was written before
  // it.
  o.write({paint("\n"), heavy_rule(), paint("\n"), std::move(heading), paint("\n"), heavy_rule(),
           paint("\n")});
}

// A text written line by line, each indented by three blanks.
void indented_lines(OutputStream& o, std::string_view text) {
  // Each piece from split_report_lines gets a three-blank prefix and its own line break, so a
  // multi-line body stays inside its block's indent.
  for (std::string_view line : split_report_lines(text)) {
    o.write(std::string_view("   "));
    // Uses the same control-character handling as the target's whole SQL.
    o.write(line, KeptControls::TabAndLineBreaks);
    o.write(std::string_view("\n"));
  }
}

// Writes a heavy rule, the model name in bold bright white, the project and another heavy rule;
// like every section, it starts with a line break.
void print_header(OutputStream& o, const LineageResult& result) {
  o.write({paint("\n"), heavy_rule(), paint("\n")});
  o.write({paint("Complete Lineage for Model: "),
           paint(result.model_name, Color::BrightWhite).bold(), paint("\n")});
  o.write({paint("Project: "), paint(result.project_name, Color::BrightWhite), paint("\n")});
  o.write({heavy_rule(), paint("\n")});
}

void print_statistics(OutputStream& o, const LineageStatistics& s) {
  o.write({paint("\n"), paint("LINEAGE STATISTICS", Color::BrightCyan).bold(), paint("\n")});
  o.write({paint("   Total upstream models: "),
           paint(number(s.total_upstream_models), Color::Green), paint("\n")});
  o.write({paint("   Total upstream sources: "),
           paint(number(s.total_upstream_sources), Color::Cyan), paint("\n")});
  o.write({paint("   Total downstream models: "),
           paint(number(s.total_downstream_models), Color::Yellow), paint("\n")});
  // The depths and the macro count are printed plain, unlike the three coloured totals above.
  o.print("   Max upstream depth: {}\n", s.max_upstream_depth);
  o.print("   Max downstream depth: {}\n", s.max_downstream_depth);
  o.print("   Total macros: {}\n", s.total_macros);
}

void print_target(OutputStream& o, const LineageTarget& target, bool show_content,
                  bool show_columns) {
  section_heading(o, paint("TARGET MODEL", Color::BrightYellow).bold());
  o.write({paint("Name: "), paint(target.name, Color::BrightWhite), paint("\n")});
  o.write({paint("Path: "), dim(target.path), paint("\n")});

  const ModelDependencies& deps = target.dependencies;
  // Refs and sources appear only when present, each headed by its count.
  if (!deps.refs.empty()) {
    o.write(
        {paint("\nRefs ("), paint(std::to_string(deps.refs.size()), Color::Green), paint("):\n")});
    for (const std::string& ref : deps.refs) {
      o.write({paint("   → "), paint(ref, Color::Green), paint("\n")});
    }
  }
  if (!deps.sources.empty()) {
    o.write({paint("\nSources ("), paint(std::to_string(deps.sources.size()), Color::Cyan),
             paint("):\n")});
    // Each source pair prints as "source.table".
    for (const auto& [source, table] : deps.sources) {
      o.write({paint("   → "), paint(source, Color::Cyan), paint("."), paint(table, Color::Cyan),
               paint("\n")});
    }
  }
  // Needs show_columns and a present, non-empty map; an absent map and an empty one both print
  // nothing.
  if (show_columns && target.columns && !target.columns->empty()) {
    o.write({paint("\nColumns ("),
             paint(std::to_string(target.columns->size()), Color::BrightWhite), paint("):\n")});
    for (const auto& [name, column] : *target.columns) {
      o.write({paint("   • "), paint(name, Color::BrightCyan)});
      // The description follows the name on the same line only when it is non-empty.
      if (!column.description.empty()) o.write({paint(" - "), dim(column.description).lines()});
      o.write(std::string_view("\n"));
      // Only the target lists column tests; the model blocks below show names and descriptions
      // only.
      if (!column.tests.empty()) {
        o.write(
            {paint("     Tests: "), paint(join_comma(column.tests), Color::Green), paint("\n")});
      }
    }
  }
  if (show_content) {
    // The target's SQL is written whole, as it stands in the project, but
    // for its control characters other than tabs and line breaks.
    o.write({paint("\n"), paint("SQL Content:", Color::BrightWhite), paint("\n")});
    // 80-wide rules frame the target's SQL, while nested blocks use 76 after a three-blank indent.
    o.write({light_rule(80), paint("\n")});
    o.write(target.sql_content, KeptControls::TabAndLineBreaks);
    o.write(std::string_view("\n"));
    o.write({light_rule(80), paint("\n")});
  }
}

void print_sources(OutputStream& o, const NameMap<LineageSource>& sources) {
  section_heading(o, paint("UPSTREAM SOURCES", Color::BrightCyan).bold());
  for (const auto& [name, source] : sources) {
    o.write({paint("\nSource: "), paint(name, Color::BrightCyan).bold(), paint("\n")});
    if (source.database) o.write({paint("   Database: "), paint(*source.database), paint("\n")});
    if (source.schema) o.write({paint("   Schema: "), paint(*source.schema), paint("\n")});
    // The "Tables:" line is written even when the source has no tables.
    o.write(std::string_view("   Tables:\n"));
    for (const std::string& table : source.tables) {
      o.write({paint("      • "), paint(table, Color::Cyan), paint("\n")});
    }
  }
}

// Unlike the target block, refs go on one comma-joined line, sources and column tests are left
// out, and the SQL is indented line by line rather than written whole.
void print_model_block(OutputStream& o, const std::string& name, const LineageModel& model,
                       Color name_color, bool show_content, bool show_columns) {
  o.write({paint("\nModel: "), paint(name, name_color).bold(), paint("\n")});
  o.write({paint("Path: "), dim(model.path), paint("\n")});
  if (!model.dependencies.refs.empty()) {
    o.write({paint("   Refs: "), paint(join_comma(model.dependencies.refs)), paint("\n")});
  }
  if (show_columns && model.columns && !model.columns->empty()) {
    o.write({paint("   Columns ("),
             paint(std::to_string(model.columns->size()), Color::BrightWhite), paint("):\n")});
    for (const auto& [column_name, column] : *model.columns) {
      o.write({paint("      • "), paint(column_name, Color::BrightCyan)});
      if (!column.description.empty()) o.write({paint(" - "), dim(column.description).lines()});
      o.write(std::string_view("\n"));
    }
  }
  if (show_content) {
    o.write({paint("\n   "), paint("SQL:", Color::White), paint("\n")});
    o.write({paint("   "), light_rule(76), paint("\n")});
    indented_lines(o, model.sql_content);
    o.write({paint("   "), light_rule(76), paint("\n")});
  }
}

void print_models(OutputStream& o, Styled heading, Color name_color,
                  const NameMap<LineageModel>& models, bool show_content, bool show_columns) {
  section_heading(o, std::move(heading));
  for (const auto& [name, model] : models) {
    print_model_block(o, name, model, name_color, show_content, show_columns);
  }
}

// Parameters show only when non-empty, and the body only with show_content.
void print_macros(OutputStream& o, const NameMap<MacroInfo>& macros, bool show_content) {
  section_heading(o, paint("MACROS", Color::BrightMagenta).bold());
  for (const auto& [name, macro] : macros) {
    o.write({paint("\nMacro: "), paint(name, Color::BrightMagenta).bold(), paint("\n")});
    o.write({paint("Path: "), dim(macro.path), paint("\n")});
    if (!macro.params.empty()) {
      o.write({paint("Parameters: "), paint(macro.params).lines(), paint("\n")});
    }
    if (show_content) {
      o.write({paint("\n   "), paint("Macro Body:", Color::White), paint("\n")});
      o.write({paint("   "), light_rule(76), paint("\n")});
      indented_lines(o, macro.body);
      o.write({paint("   "), light_rule(76), paint("\n")});
    }
  }
}

}  // namespace

// Header, statistics and target are always written; the other sections are skipped when empty.
void print_detailed_lineage(const LineageResult& result, bool show_content, bool show_columns) {
  OutputStream& o = out();
  print_header(o, result);
  print_statistics(o, result.statistics);
  print_target(o, result.target, show_content, show_columns);
  if (!result.upstream_sources.empty()) print_sources(o, result.upstream_sources);
  if (!result.upstream_models.empty()) {
    print_models(o, paint("UPSTREAM MODELS", Color::BrightGreen).bold(), Color::BrightGreen,
                 result.upstream_models, show_content, show_columns);
  }
  if (!result.downstream_models.empty()) {
    print_models(o, paint("DOWNSTREAM MODELS", Color::BrightYellow).bold(), Color::BrightYellow,
                 result.downstream_models, show_content, show_columns);
  }
  if (!result.macros.empty()) print_macros(o, result.macros, show_content);
  // The closing heavy rule ends the report after whichever sections were written.
  o.write({paint("\n"), heavy_rule(), paint("\n")});
}

}  // namespace vorn
