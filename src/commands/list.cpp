/*
 * Prints the `list` report in two passes over the model map: select_models first gives every model
 * a keep flag, so a filter error stops the command before any output. The second pass walks the
 * map in the same order and reads the flags with a running index. Numbering counts only kept
 * models, and a note of the `--layer` and `--path` values follows the project name.
 */
#include "commands/list.hpp"

#include "base/output.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

// " (layer: x, path: y)", as typed; empty without either option.
std::string filter_note(const ListCmd& options) {
  std::string note;
  // With layer "staging" and path "models/x" the note grows to " layer: staging, path: models/x"
  // and is then wrapped by the format below as " ( layer: staging, path: models/x)".
  if (options.layer) note += fmt::format(" layer: {}", *options.layer);
  if (options.path_filter) {
    if (!note.empty()) note += ",";
    note += fmt::format(" path: {}", *options.path_filter);
  }
  if (!note.empty()) note = fmt::format(" ({})", note);
  return note;
}

}  // namespace

Status list_models(const ListCmd& options, const TarqManifest& manifest) {
  Result<std::optional<UserPattern>> filter = compile_filter(options.filter);
  if (!filter) return std::unexpected(std::move(filter.error()));

  // Every model is tested before the first line is written.
  Result<std::vector<char>> chosen =
      select_models(*filter, manifest.models, options.layer, options.path_filter);
  if (!chosen) return std::unexpected(std::move(chosen.error()));

  OutputStream& o = out();
  o.write({paint("\nModels in project '"), paint(manifest.project_name, Color::BrightWhite).bold(),
           paint("'"), dim(filter_note(options)), paint(": \n")});

  std::size_t count = 0;
  std::size_t index = 0;
  // The map is keyed by name in byte order.
  for (const auto& [name, model] : manifest.models) {
    // The index advances for every model, kept or not, because the flags were made in this same
    // map order; skipping the increment would pair every later model with the wrong flag.
    if (!(*chosen)[index++]) continue;

    ++count;
    o.write(
        {paint("  "), dim(std::to_string(count)), paint(". "), paint(name, Color::BrightGreen)});
    if (options.show_stats) {
      o.write({paint(" ["), paint(materialization(model), Color::Cyan), paint("]")});
      if (!model.tags.empty()) {
        o.write({paint(" "), paint(fmt::format("({})", join(model.tags, ", ")), Color::Magenta)});
      }
      if (!model.refs.empty()) {
        // Only the number of refs is shown here, not their names.
        o.write({paint(" "), paint(fmt::format("{} ", model.refs.size()), Color::Yellow),
                 paint("refs")});
      }
    }
    o.write({paint(" "), dim(fmt::format("({})", model.path)), paint("\n")});
  }

  o.write(
      {paint("\nTotal: "), paint(std::to_string(count), Color::BrightWhite), paint(" models\n")});
  return {};
}

}  // namespace vorn
