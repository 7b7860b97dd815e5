#include "commands/columns.hpp"

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/escape.hpp"
#include "base/exit_release.hpp"
#include "base/output.hpp"
#include "column_lineage/column_lineage.hpp"
#include "commands/manifest_source.hpp"
#include "commands/report.hpp"

namespace vorn {

namespace {

struct TraceStep {
  std::string model;
  std::string column;
  std::optional<std::string> expression;
  // Why the branch ends here, when the model's SQL could not be analysed.
  std::optional<Error> error;
};

// Compiled SQL is read under the project folder the command was given. The
// manifest's stored project_path is relative to the folder of whichever
// command saved it: joined from any other folder, it finds another folder's
// files, or none.
struct CompiledSql {
  const TarqManifest& manifest;
  std::string project;

  // Checked where a walk comes to a model, before its summary is used.
  Status check_path(const std::string& name, const ModelInfo& model) const {
    if (stays_inside(model.path)) return {};
    return fail("Model '{}' has a path that leads outside the project folder: '{}'",
                escape_controls(name), escape_controls(model.path));
  }
};

// The models to start from; prints the notice and gives an empty list when
// there is none.
Result<std::vector<std::string>> start_models(const ColumnsArgs& options, ColumnUses& uses,
                                              bool impact) {
  std::vector<std::string> models;
  if (impact && options.model) {
    // Taken as typed: the walk looks for its children only.
    models.push_back(*options.model);
  } else {
    Result<std::vector<std::string>> found = find_models_with_column(uses, options.model);
    if (!found) return std::unexpected(std::move(found.error()));
    models = std::move(*found);
  }
  if (models.empty()) {
    out().write(
        {paint(fmt::format("Column '{}' not found in any model", options.column), Color::Yellow),
         paint("\n")});
  }
  return models;
}

void print_header(std::string_view title, const std::string& column, const std::string& model) {
  OutputStream& o = out();
  o.write({paint("\n"), report_rule(), paint("\n")});
  o.write({paint(std::string(title)), paint(column, Color::BrightCyan).bold(), paint(" in model: "),
           paint(model, Color::BrightWhite).bold(), paint("\n")});
  o.write({report_rule(), paint("\n")});
}

// The next model of a trace: the first ref that holds the qualifier or is
// held by it, else the only ref.
std::optional<std::string> next_model(const ModelInfo& model,
                                      std::optional<std::string_view> qualifier) {
  if (qualifier && !model.refs.empty()) {
    for (const std::string& ref : model.refs) {
      if (ref.find(*qualifier) != std::string::npos || qualifier->find(ref) != std::string::npos) {
        return ref;
      }
    }
  }
  if (model.refs.size() == 1) return model.refs.front();
  return std::nullopt;
}

// Every model's compiled SQL is read and parsed once for the whole command,
// through `uses`: the search for start models has already read most of
// them, and a wide model that many start models lead to is met again and
// again.
Result<std::vector<TraceStep>> walk_trace(const ColumnsArgs& options, const CompiledSql& sql,
                                          ColumnUses& uses, std::string start) {
  const TarqManifest& manifest = sql.manifest;
  std::vector<TraceStep> steps;
  std::set<std::pair<std::string, std::string>> visited;
  std::string model_name = std::move(start);
  std::string column = options.column;
  while (true) {
    if (visited.contains({model_name, column})) break;
    if (options.max_depth && steps.size() >= *options.max_depth) break;
    visited.insert({model_name, column});

    // A ref that is no model (a seed, a snapshot) ends this branch, as a
    // model without compiled SQL does.
    auto found = manifest.models.find(model_name);
    if (found == manifest.models.end()) {
      steps.push_back({model_name, column, std::nullopt, std::nullopt});
      break;
    }
    const ModelInfo& model = found->second;

    if (Status inside = sql.check_path(model_name, model); !inside) {
      return fail(std::move(inside.error()));
    }
    const FileResult<ColumnUses::Summary>& summary = uses.of(model);
    if (!summary) return fail(summary.error());
    if (summary->parse_error) {
      // The model the user named fails at once, before any step; any other
      // shows its error in its step, and the command fails once the whole
      // report is printed.
      if (steps.empty() && options.model) return fail(*summary->parse_error);
      steps.push_back({model_name, column, std::nullopt, *summary->parse_error});
      break;
    }
    // No compiled SQL, or no output column of that name.
    const std::optional<ColumnUses::FirstOutputs::Output> output =
        summary->first_outputs.find(column);
    if (!output) {
      steps.push_back({model_name, column, std::nullopt, std::nullopt});
      break;
    }
    std::optional<std::string> expression;
    if (output->expression) expression.emplace(*output->expression);
    steps.push_back({model_name, column, std::move(expression), std::nullopt});
    if (!output->source_column) break;

    // Only the first column read is followed.
    std::optional<std::string> next = next_model(model, output->qualifier);
    if (!next) break;
    model_name = std::move(*next);
    column = std::string(*output->source_column);
  }
  return steps;
}

void print_trace(const std::vector<TraceStep>& steps) {
  OutputStream& o = out();
  o.write(std::string_view("\nColumn lineage trace:\n\n"));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TraceStep& step = steps[i];
    const std::string indent(2 * i, ' ');
    o.write({paint(indent), paint(i == 0 ? "" : "└─ "),
             paint(step.column, Color::BrightCyan).bold(), paint("\n")});
    o.write(
        {paint(indent), paint("   Model: "), paint(step.model, Color::BrightWhite), paint("\n")});
    if (step.expression && *step.expression != step.column) {
      o.write(
          {paint(indent), paint("   Expression: "), dim(*step.expression).lines(), paint("\n")});
    }
    if (step.error) {
      std::string text = step.error->message();
      for (const std::string& cause : step.error->causes()) text += ": " + cause;
      o.write(
          {paint(indent), paint("   Error: "), paint(std::move(text), Color::Red), paint("\n")});
    }
    o.write(std::string_view("\n"));
  }
}

struct ColumnUser {
  std::string model;
  std::vector<std::string> columns;
};

using ModelEntry = NameMap<ModelInfo>::value_type;

// Every model's children, the models whose refs name it, each list in the
// models map's order: made once per command, so that a walk does not scan
// every model for each model it expands.
class ChildIndex {
 public:
  explicit ChildIndex(const TarqManifest& manifest) {
    for (const ModelEntry& entry : manifest.models) {
      for (const std::string& ref : entry.second.refs) {
        std::vector<const ModelEntry*>& list = children_[ref].all;
        // A model that names its parent twice is one child.
        if (list.empty() || list.back() != &entry) list.push_back(&entry);
      }
    }
  }

  // The children of `parent` that can change a walk, in order: those that
  // use the column, and those whose path or file fails, since the walk that
  // comes to one fails there. The others are passed over wherever a walk
  // comes to them, so they are left out once for the whole command: a wide
  // model that every start model's walk reaches is otherwise looked at
  // with all its children again each time.
  const std::vector<const ModelEntry*>& that_matter(std::string_view parent, const CompiledSql& sql,
                                                    ColumnUses& uses) {
    auto listed = children_.find(parent);
    if (listed == children_.end()) return none_;
    Children& children = listed->second;
    if (!children.that_matter) {
      std::vector<const ModelEntry*>& kept = children.that_matter.emplace();
      for (const ModelEntry* child : children.all) {
        const auto& [name, model] = *child;
        if (!sql.check_path(name, model)) {
          kept.push_back(child);
          continue;
        }
        const FileResult<ColumnUses::Summary>& summary = uses.of(model);
        if (!summary || !summary->used_in.empty()) kept.push_back(child);
      }
    }
    return *children.that_matter;
  }

 private:
  struct Children {
    std::vector<const ModelEntry*> all;
    std::optional<std::vector<const ModelEntry*>> that_matter;
  };
  std::unordered_map<std::string_view, Children> children_;
  const std::vector<const ModelEntry*> none_;
};

// Every child's compiled SQL is read and parsed once for the whole command,
// through `uses`, however many start models' walks reach it: a wide model
// reading thousands of models that all have the column is reached from
// each of them.
Result<std::vector<ColumnUser>> walk_impact(const ColumnsArgs& options, const CompiledSql& sql,
                                            ColumnUses& uses, ChildIndex& children,
                                            const std::string& start) {
  std::vector<ColumnUser> users;
  std::deque<std::pair<std::string_view, std::uint64_t>> queue{{start, 0}};
  std::unordered_set<std::string_view> visited{start};
  while (!queue.empty()) {
    auto [parent, depth] = queue.front();
    queue.pop_front();
    if (options.max_depth && depth >= *options.max_depth) continue;
    for (const ModelEntry* child : children.that_matter(parent, sql, uses)) {
      const auto& [name, model] = *child;
      if (!visited.insert(name).second) continue;

      if (Status inside = sql.check_path(name, model); !inside) {
        return fail(std::move(inside.error()));
      }
      // A missing file and SQL that does not parse only make the model a
      // non-user.
      const FileResult<ColumnUses::Summary>& summary = uses.of(model);
      if (!summary) return fail(summary.error());
      if (summary->used_in.empty()) continue;
      users.push_back(ColumnUser{name, summary->used_in});
      queue.emplace_back(name, depth + 1);
    }
  }
  return users;
}

void print_impact(const std::string& column, const std::vector<ColumnUser>& users) {
  OutputStream& o = out();
  if (users.empty()) {
    o.write({paint("\n  "),
             dim(fmt::format("Column '{}' is not used in any downstream models", column)),
             paint("\n")});
    return;
  }
  o.write({paint("\n  "), paint(std::to_string(users.size()), Color::BrightWhite).bold(),
           paint(" downstream models use this column:\n\n")});
  for (std::size_t i = 0; i < users.size(); ++i) {
    o.write({paint("  "), dim(std::to_string(i + 1)), paint(". "),
             paint(users[i].model, Color::BrightWhite).bold(), paint("\n")});
    o.write(std::string_view("     Used in columns:\n"));
    for (const std::string& used : users[i].columns) {
      o.write({paint("       • "), paint(used, Color::BrightCyan), paint("\n")});
    }
    o.write(std::string_view("\n"));
  }
}

// The json format is a bare empty object for now, printed once.
bool print_json_placeholder(const ColumnsArgs& options) {
  if (options.format != "json") return false;
  out().write(std::string_view("{}\n"));
  return true;
}

}  // namespace

Status trace_column(const ColumnsArgs& options, const TarqManifest& manifest,
                    const std::filesystem::path& project) {
  const CompiledSql sql{manifest, project.string()};
  ColumnUses uses(manifest, sql.project, options.column, ColumnUses::Keep::FirstOutputs);
  Result<std::vector<std::string>> found = start_models(options, uses, /*impact=*/false);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<std::string>& models = *found;
  if (models.empty() || print_json_placeholder(options)) return {};
  // The search has read every model that does not document the column; the
  // start models that do are read here, together, and the walks then find
  // most of what they follow known.
  if (!options.max_depth || *options.max_depth > 0) {
    std::vector<const ModelInfo*> starts;
    starts.reserve(models.size());
    for (const std::string& name : models) starts.push_back(&manifest.models.at(name));
    uses.read_all(starts);
  }
  // A model on the way whose SQL does not parse ends the walk with its error
  // shown in its step; the report gathered so far stands, and the command
  // then fails with that error, leaving later start models alone.
  for (const std::string& start : models) {
    print_header("Tracing column: ", options.column, start);
    Result<std::vector<TraceStep>> steps = walk_trace(options, sql, uses, start);
    if (!steps) return fail(std::move(steps.error()));
    print_trace(*steps);
    if (!steps->empty() && steps->back().error) return fail(std::move(*steps->back().error));
  }
  return {};
}

Status show_column_impact(const ColumnsArgs& options, const TarqManifest& manifest,
                          const std::filesystem::path& project) {
  const CompiledSql sql{manifest, project.string()};
  ColumnUses uses(manifest, sql.project, options.column);
  Result<std::vector<std::string>> found = start_models(options, uses, /*impact=*/true);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<std::string>& models = *found;
  if (models.empty() || print_json_placeholder(options)) return {};
  ChildIndex children(manifest);
  for (const std::string& start : models) {
    print_header("Impact analysis for column: ", options.column, start);
    Result<std::vector<ColumnUser>> users = walk_impact(options, sql, uses, children, start);
    if (!users) return fail(std::move(users.error()));
    print_impact(options.column, *users);
  }
  return {};
}

Status run_columns(const std::filesystem::path& project, const ColumnsCmd& command) {
  if (Status compiled = ensure_compiled_sql(project); !compiled) return compiled;
  // The manifest an earlier command saved: `columns` never rebuilds it.
  Result<TarqManifest> manifest = obtain_manifest(project, ManifestSource::Saved);
  if (!manifest) return fail(std::move(manifest.error()));
  const ReleaseAtExit release(*manifest);
  if (const auto* trace = std::get_if<ColumnsTraceCmd>(&command.command)) {
    return trace_column(*trace, *manifest, project);
  }
  return show_column_impact(std::get<ColumnsImpactCmd>(command.command), *manifest, project);
}

}  // namespace vorn
