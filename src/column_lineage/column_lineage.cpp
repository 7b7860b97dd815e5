#include "column_lineage/column_lineage.hpp"

#include <sys/stat.h>

#include "base/file.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/text_case.hpp"
#include "base/utf8.hpp"
#include "sql/parser.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

ColumnLineageEntry entry_of(const sql::Document& doc, const sql::ProjectionItem& item) {
  using sql::ProjectionKind;
  ColumnLineageEntry entry;
  switch (item.kind) {
    case ProjectionKind::Wildcard:
      entry.output_column = "*";
      return entry;
    case ProjectionKind::QualifiedWildcard: {
      std::string name = doc.render_object_name(item);
      entry.output_column = name + ".*";
      entry.source_columns.push_back(SourceColumnRef{std::move(name), "*"});
      return entry;
    }
    case ProjectionKind::ExpressionWithAlias:
      entry.output_column = doc.alias(item);
      break;
    case ProjectionKind::UnnamedExpression: {
      const sql::Node& node = doc.node(item.expr);
      if (node.kind == sql::ExprKind::Identifier) {
        entry.output_column = doc.identifier_name(item.expr);
      } else if (node.kind == sql::ExprKind::CompoundIdentifier) {
        // The last token of a compound identifier is its last part.
        entry.output_column = sql::name_of(doc.text(), doc.tokens()[node.end_token - 1]);
      }
      break;
    }
  }
  entry.source_columns = expression_source_columns(doc, item.expr);
  entry.expression = doc.render(item.expr);
  if (item.kind == ProjectionKind::UnnamedExpression && entry.output_column.empty()) {
    const sql::ExprKind kind = doc.node(item.expr).kind;
    if (kind != sql::ExprKind::Identifier && kind != sql::ExprKind::CompoundIdentifier) {
      entry.output_column = *entry.expression;
    }
  }
  return entry;
}

}  // namespace

Error sql_parse_error(const sql::ParseError& error) {
  return Error("Failed to parse SQL", {error.message});
}

std::vector<SourceColumnRef> expression_source_columns(const sql::Document& doc,
                                                       sql::NodeId expression) {
  using sql::ExprKind;
  using sql::Role;
  std::vector<SourceColumnRef> refs;
  // Nodes still to visit, the next one on top: children are pushed in
  // reverse so that they come off in their order.
  std::vector<sql::NodeId> pending{expression};
  std::vector<sql::NodeId> children;
  while (!pending.empty()) {
    const sql::NodeId id = pending.back();
    pending.pop_back();
    const sql::Node& node = doc.node(id);
    children.clear();
    switch (node.kind) {
      case ExprKind::Identifier:
        refs.push_back(SourceColumnRef{std::nullopt, doc.identifier_name(id)});
        continue;
      case ExprKind::CompoundIdentifier: {
        if (node.end_token - node.first_token == 3) {  // qualifier "." column
          const std::vector<sql::Token>& tokens = doc.tokens();
          refs.push_back(SourceColumnRef{sql::name_of(doc.text(), tokens[node.first_token]),
                                         sql::name_of(doc.text(), tokens[node.first_token + 2])});
          continue;
        }
        // s.o.amount: all parts, joined, with no qualifier.
        std::string joined;
        bool first_part = true;
        for (const std::string& part : doc.identifier_parts(id)) {
          if (!first_part) joined.push_back('.');
          joined += part;
          first_part = false;
        }
        refs.push_back(SourceColumnRef{std::nullopt, std::move(joined)});
        continue;
      }
      case ExprKind::BinaryOp:
      case ExprKind::Cast:
      case ExprKind::Function:
        for (sql::NodeId c = node.first_child; c != sql::kNoNode; c = doc.node(c).next_sibling) {
          const Role role = doc.node(c).role;
          if (role == Role::Left || role == Role::Right || role == Role::Inner ||
              role == Role::PositionalArgument || role == Role::NamedArgument) {
            children.push_back(c);
          }
        }
        break;
      case ExprKind::Case: {
        // Every WHEN condition, then every THEN result, then ELSE; the
        // operand of CASE x WHEN ... is not read.
        for (Role wanted : {Role::When, Role::Then, Role::Else}) {
          for (sql::NodeId c = node.first_child; c != sql::kNoNode; c = doc.node(c).next_sibling) {
            if (doc.node(c).role == wanted) children.push_back(c);
          }
        }
        break;
      }
      case ExprKind::Other:
        continue;
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return refs;
}

Result<std::vector<ColumnLineageEntry>> extract_select_columns(std::string_view text) {
  sql::ParseResult<sql::Document> doc = sql::parse(text);
  if (!doc) return fail(sql_parse_error(doc.error()));
  std::vector<ColumnLineageEntry> entries;
  if (doc->statements().empty()) return entries;
  const sql::Statement& first = doc->statements().front();
  if (first.kind != sql::StatementKind::Query || first.body != sql::QueryBody::Select) {
    return entries;
  }
  entries.reserve(first.projection.size());
  for (const sql::ProjectionItem& item : first.projection) {
    entries.push_back(entry_of(*doc, item));
  }
  return entries;
}

Status ensure_compiled_sql(const fs::path& project_path) {
  OutputStream& o = out();
  if (can_stat(project_path / "target" / "compiled")) {
    o.write({dim("Using existing compiled SQL files..."), paint("\n")});
    return {};
  }
  o.write({dim("Running tarq compile to generate compiled SQL..."), paint("\n")});
  // The notice shows while the compile runs.
  o.flush();

  // Resolved from the absolute PATH entries only, before the child enters
  // the project folder: a `tarq` shipped inside the project is never run.
  Result<fs::path> program = find_program("tarq");
  if (!program) return fail(std::move(program.error()));
  Result<ProcessOutput> result = run_process(ProcessSpec{
      .program = *program,
      .args = {"tarq", "compile"},
      .working_dir = project_path,
  });
  if (!result) return fail(std::move(result.error()));
  if (result->success()) return {};
  return fail(
      "tarq compile failed. Please run 'tarq compile' manually first.\nSTDOUT:\n{}\nSTDERR:\n{}",
      to_lossy_utf8(result->stdout_bytes), to_lossy_utf8(result->stderr_bytes));
}

Result<std::string> read_compiled_sql(std::string_view project_path, std::string_view project_name,
                                      std::string_view model_path) {
  // The project name comes from tarq_project.yml, outside input: joined
  // as it stands, "../.." or "/etc" would read files outside
  // target/compiled.
  if (project_name.find('/') != std::string_view::npos ||
      project_name.find('\\') != std::string_view::npos ||
      project_name.find("..") != std::string_view::npos) {
    return fail("Project name '{}' cannot be used as a folder under target/compiled", project_name);
  }
  // The model path too, from a saved manifest that may have been planted:
  // joined as it stands, "/etc/passwd" or "../../x" would be read.
  if (!stays_inside(model_path)) {
    return fail("Model path '{}' leads outside the project folder", model_path);
  }
  const fs::path file =
      fs::path(project_path) / "target" / "compiled" / project_name / fs::path(model_path);
  if (!can_stat(file)) return std::string();
  Result<std::string> text = read_text_file(file);
  // An editor's byte order mark would otherwise become part of the first
  // token, and the file would lose its column lineage.
  if (text && text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return text;
}

bool stays_inside(std::string_view relative_path) {
  if (relative_path.starts_with('/') || relative_path.starts_with('\\')) return false;
  // A backslash separates parts too, as it does for the project name: a
  // manifest may come from a system that writes it.
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative_path.size();
    if (relative_path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> resolve_qualifier(const std::vector<std::string>& refs,
                                             std::string_view qualifier) {
  const std::string lowered = to_lower_unicode(qualifier);
  for (const std::string& ref : refs) {
    const std::string r = to_lower_unicode(ref);
    if (lowered.find(r) != std::string::npos || r.find(lowered) != std::string::npos) return ref;
  }
  if (refs.size() == 1) return refs.front();
  return std::nullopt;
}

std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest& manifest,
                                                                    const ModelInfo& model,
                                                                    std::string_view project_path) {
  Result<std::string> text = read_compiled_sql(project_path, manifest.project_name, model.path);
  if (!text || text->empty()) return std::nullopt;
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(*text);
  if (!entries || entries->empty()) return std::nullopt;
  for (ColumnLineageEntry& entry : *entries) {
    for (SourceColumnRef& ref : entry.source_columns) {
      if (!ref.model) continue;
      ref.model = model.refs.empty() ? std::nullopt : resolve_qualifier(model.refs, *ref.model);
    }
  }
  return std::move(*entries);
}

std::vector<std::string> find_models_with_column(const TarqManifest& manifest,
                                                 std::string_view project_path,
                                                 std::string_view column,
                                                 const std::optional<std::string>& model) {
  std::vector<std::string> found;
  if (model) {
    if (manifest.models.contains(*model)) found.push_back(*model);
    return found;
  }
  for (const auto& [name, info] : manifest.models) {
    if (info.columns.contains(column)) {
      found.push_back(name);
      continue;
    }
    Result<std::string> text = read_compiled_sql(project_path, manifest.project_name, info.path);
    if (!text || text->empty()) continue;
    Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(*text);
    if (!entries) continue;
    for (const ColumnLineageEntry& entry : *entries) {
      if (entry.output_column == column) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

}  // namespace vorn
