/*
 * Three macro reports over the manifest. `macros list` walks the macro map and tests each name
 * against the optional filter as it prints. `macros usage` scans every model's macro list for one
 * name. `macros locate` prints one macro's definition site, parameters, references, sources and
 * called macros, then counts its users. Usage and locate fail with the same not-found error when
 * the name is not in the macro map. The list heading is written before the first filter test, so a
 * matching error leaves it printed.
 */
#include "commands/macros.hpp"

#include <algorithm>

#include "base/escape.hpp"
#include "base/output.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

// Shared by usage and locate, so both report an unknown macro with the same text.
Error macro_not_found_error(std::string_view name) {
  return Error(fmt::format("Macro '{}' not found in manifest", escape_controls(name)));
}

// An exact, case-sensitive comparison with each entry of the model's macro list. It is a linear
// scan, so usage and locate each cost one pass over every model's list.
bool uses_macro(const ModelInfo& model, std::string_view macro_name) {
  return std::find(model.macros.begin(), model.macros.end(), macro_name) != model.macros.end();
}

}  // namespace

Status list_macros(const MacrosListCmd& options, const TarqManifest& manifest) {
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  OutputStream& o = out();
  o.write({paint("\nMacros in project '"), paint(manifest.project_name, Color::BrightWhite).bold(),
           paint("': \n")});
  std::size_t count = 0;
  for (const auto& [name, macro] : manifest.macros) {
    // A matching error ends the report partway, after the heading and any earlier macros have
    // already been written.
    Result<bool> accepted = filter_accepts(*filter, name);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    if (!*accepted) continue;
    // Only shown macros are numbered, so the numbers have no gaps and the total equals the entries
    // printed.
    ++count;
    o.write({paint("\n  "), dim(std::to_string(count)), paint(". "),
             paint(name, Color::BrightMagenta).bold(), paint("\n")});
    o.write({paint("     Path: "), dim(macro.path), paint("\n")});
    // Each detail line appears only when it has content, so a macro with no params, refs, sources
    // or calls prints just its name and path.
    if (!macro.params.empty()) {
      o.write({paint("     Parameters: "), paint(macro.params, Color::Cyan).lines(), paint("\n")});
    }
    if (!macro.refs.empty()) {
      o.write({paint("     References: "), paint(std::to_string(macro.refs.size()), Color::Green),
               paint(" models\n")});
    }
    if (!macro.sources.empty()) {
      o.write({paint("     Uses: "), paint(std::to_string(macro.sources.size()), Color::Cyan),
               paint(" sources\n")});
    }
    if (!macro.calls_macros.empty()) {
      o.write({paint("     Calls: "),
               paint(std::to_string(macro.calls_macros.size()), Color::Yellow),
               paint(" macros\n")});
    }
  }
  o.write(
      {paint("\nTotal: "), paint(std::to_string(count), Color::BrightWhite), paint(" macros\n")});
  return {};
}

Status show_macro_usage(std::string_view macro_name, const TarqManifest& manifest) {
  // The macro map is checked first. A macro that exists but that no model uses reports "No models
  // found", while an unknown name is an error.
  if (!manifest.macros.contains(macro_name)) return fail(macro_not_found_error(macro_name));

  OutputStream& o = out();
  o.write({paint("\nModels using macro '"),
           paint(std::string(macro_name), Color::BrightMagenta).bold(), paint("':\n")});
  std::size_t count = 0;
  // The model map is in name order already.
  for (const auto& [name, model] : manifest.models) {
    if (!uses_macro(model, macro_name)) continue;
    ++count;
    o.write({paint("\n  "), dim(std::to_string(count)), paint(". "),
             paint(name, Color::BrightGreen).bold(), paint("\n")});
    o.write({paint("     Path: "), dim(model.path), paint("\n")});
    o.write(
        {paint("     Materialization: "), paint(materialization(model), Color::Cyan), paint("\n")});
    if (!model.tags.empty()) {
      o.write({paint("     Tags: "), paint(join(model.tags, ", "), Color::Magenta), paint("\n")});
    }
  }
  // With no users the total line is left out and the command still succeeds.
  if (count == 0) {
    o.write({paint("  "), dim("No models found using this macro"), paint("\n")});
    return {};
  }
  o.write(
      {paint("\nTotal: "), paint(std::to_string(count), Color::BrightWhite), paint(" models\n")});
  return {};
}

Status locate_macro(std::string_view macro_name, const TarqManifest& manifest) {
  auto it = manifest.macros.find(macro_name);
  if (it == manifest.macros.end()) return fail(macro_not_found_error(macro_name));
  const MacroInfo& macro = it->second;

  OutputStream& o = out();
  o.write({paint("\nMacro information for '"),
           paint(std::string(macro_name), Color::BrightMagenta).bold(), paint("':\n")});
  o.write({paint("  Defined in: "), paint(macro.path, Color::BrightWhite).bold(), paint("\n")});
  if (!macro.params.empty()) {
    o.write({paint("\n  Parameters: "), paint(macro.params, Color::Cyan).lines(), paint("\n")});
  }
  if (!macro.refs.empty()) {
    o.write({paint("\n  References "), paint(std::to_string(macro.refs.size()), Color::Green),
             paint(" models:\n")});
    for (const std::string& ref : macro.refs) {
      o.write({paint("    • "), paint(ref, Color::Green), paint("\n")});
    }
  }
  if (!macro.sources.empty()) {
    o.write({paint("\n  Uses "), paint(std::to_string(macro.sources.size()), Color::Cyan),
             paint(" sources:\n")});
    // Each source entry is a pair, printed as "source.table".
    for (const auto& [source, table] : macro.sources) {
      o.write({paint("    • "), paint(source, Color::Cyan), paint("."), paint(table, Color::Cyan),
               paint("\n")});
    }
  }
  if (!macro.calls_macros.empty()) {
    o.write({paint("\n  Calls "), paint(std::to_string(macro.calls_macros.size()), Color::Yellow),
             paint(" other macros:\n")});
    for (const std::string& call : macro.calls_macros) {
      o.write({paint("    • "), paint(call, Color::Magenta), paint("\n")});
    }
  }
  // Users are counted with the same exact-match test as show_macro_usage, so "Used by" agrees with
  // that report's total.
  std::size_t users = static_cast<std::size_t>(
      std::count_if(manifest.models.begin(), manifest.models.end(),
                    [&](const auto& entry) { return uses_macro(entry.second, macro_name); }));
  if (users > 0) {
    o.write({paint("\n  Used by: "), paint(std::to_string(users), Color::BrightWhite),
             paint(" models\n")});
  } else {
    o.write({paint("\n  "), dim("Not used by any models"), paint("\n")});
  }
  return {};
}

}  // namespace vorn
