#include "column_lineage/column_lineage.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/escape.hpp"
#include "base/file.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/text_case.hpp"
#include "base/utf8.hpp"
#include "base/worker_pool.hpp"
#include "sql/parser.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::atomic<std::size_t> compiled_files_read{0};

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The system's resolution of a path (every link followed, absolute), or its
// error number.
std::expected<std::string, int> real_path(const char* path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), &::free);
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

// Resolved folders, by absolute path, shared by every read of the process
// (one command): the compiled files of one folder share their folder's
// resolution, so checking where a file leads costs one lstat a file instead
// of one a path component (a realpath of every file of 16,000 took five to
// seven times their stat). Bounded: a project with more folders than this
// only resolves some of them again.
class ResolvedFolders {
 public:
  std::expected<std::string, int> resolve(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (auto found = resolved_.find(folder); found != resolved_.end()) return found->second;
    std::expected<std::string, int> path = real_path(folder.c_str());
    if (!path) return path;
    if (resolved_.size() >= kMaxFolders) resolved_.clear();
    resolved_.emplace(folder, *path);
    return path;
  }

 private:
  static constexpr std::size_t kMaxFolders = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> resolved_;
};

ResolvedFolders& resolved_folders() {
  static ResolvedFolders folders;
  return folders;
}

// Whether the absolute, resolved `path` is `root` or lies under it, by whole
// components.
bool lies_under(std::string_view root, std::string_view path) {
  if (root == "/") return path.starts_with('/');
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// Where the absolute `file` is, links followed: its folder's resolution and
// its own name, unless the file itself is a link. An empty text when there is
// no such file (also a link to nothing): a missing compiled file. Any other
// failure to look at it (access to a folder on the way denied, a file where
// a folder should be, out of descriptors) is the error of a file that cannot
// be read.
FileResult<std::string> resolve_compiled_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return os_failure(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::string();
      return os_failure(errno);
    }
    std::expected<std::string, int> resolved = real_path(file.c_str());
    if (!resolved) return os_failure(resolved.error());
    return std::move(*resolved);
  }
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::expected<std::string, int> resolved = real_path(file.c_str());
    if (!resolved) return os_failure(resolved.error());
    return std::move(*resolved);
  }
  std::expected<std::string, int> folder = resolved_folders().resolve(file.parent_path().string());
  if (!folder) return os_failure(folder.error());
  if (*folder == "/") return "/" + name;
  return *folder + "/" + name;
}

// A read refused before any file is looked at: no failure of the system.
template <typename... Args>
std::unexpected<FileError> refused(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(FileError(Error(fmt::format(format, std::forward<Args>(args)...))));
}

constexpr std::size_t kNoRef = std::numeric_limits<std::size_t>::max();

// The lengths the texts have, each once, ascending.
std::vector<std::size_t> distinct_lengths(const std::vector<std::string>& texts) {
  std::vector<std::size_t> lengths;
  lengths.reserve(texts.size());
  for (const std::string& text : texts) lengths.push_back(text.size());
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

// The work of looking up every substring of `texts` whose length is one of
// `lengths` (bytes hashed), stopping early once it passes `limit`.
double lookup_cost(const std::vector<std::string>& texts, const std::vector<std::size_t>& lengths,
                   double limit) {
  double cost = 0;
  for (const std::string& text : texts) {
    for (std::size_t length : lengths) {
      if (length > text.size()) break;
      cost += static_cast<double>(text.size() - length + 1) * static_cast<double>(length + 1);
    }
    if (cost > limit) break;
  }
  return cost;
}

// The first ref each qualifier holds or is held by, testing every pair.
void first_matches_by_pairs(const std::vector<std::string>& refs,
                            const std::vector<std::string>& qualifiers,
                            std::vector<std::size_t>& first) {
  for (std::size_t k = 0; k < qualifiers.size(); ++k) {
    const std::string& q = qualifiers[k];
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (q.find(refs[i]) != std::string::npos || refs[i].find(q) != std::string::npos) {
        first[k] = i;
        break;
      }
    }
  }
}

// The same by looking substrings up: a ref inside a qualifier is one of the
// qualifier's substrings at a ref's length, a qualifier inside a ref one of
// the ref's at a qualifier's length.
void first_matches_by_lookup(const std::vector<std::string>& refs,
                             const std::vector<std::string>& qualifiers,
                             std::vector<std::size_t>& first) {
  std::unordered_map<std::string_view, std::size_t> first_ref;
  first_ref.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) first_ref.try_emplace(refs[i], i);
  const std::vector<std::size_t> ref_lengths = distinct_lengths(refs);
  for (std::size_t k = 0; k < qualifiers.size(); ++k) {
    const std::string_view q = qualifiers[k];
    for (std::size_t length : ref_lengths) {
      if (length > q.size()) break;
      for (std::size_t at = 0; at + length <= q.size(); ++at) {
        auto found = first_ref.find(q.substr(at, length));
        if (found != first_ref.end()) first[k] = std::min(first[k], found->second);
      }
    }
  }

  // Qualifiers that lower-case alike share their answer.
  std::unordered_map<std::string_view, std::vector<std::size_t>> waiting;
  waiting.reserve(qualifiers.size());
  for (std::size_t k = 0; k < qualifiers.size(); ++k) waiting[qualifiers[k]].push_back(k);
  const std::vector<std::size_t> qualifier_lengths = distinct_lengths(qualifiers);
  // Refs in their order: the first ref that holds a qualifier is its answer
  // from this side, and the qualifier is no longer looked for.
  for (std::size_t i = 0; i < refs.size() && !waiting.empty(); ++i) {
    const std::string_view r = refs[i];
    for (std::size_t length : qualifier_lengths) {
      if (length > r.size()) break;
      for (std::size_t at = 0; at + length <= r.size(); ++at) {
        auto found = waiting.find(r.substr(at, length));
        if (found == waiting.end()) continue;
        for (std::size_t k : found->second) first[k] = std::min(first[k], i);
        waiting.erase(found);
      }
    }
  }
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
  // The tool's output keeps its lines; no other control reaches the terminal.
  return fail(
      "tarq compile failed. Please run 'tarq compile' manually first.\nSTDOUT:\n{}\nSTDERR:\n{}",
      escape_controls(to_lossy_utf8(result->stdout_bytes), KeptControls::TabAndLineFeed),
      escape_controls(to_lossy_utf8(result->stderr_bytes), KeptControls::TabAndLineFeed));
}

FileResult<std::string> read_compiled_sql(std::string_view project_path,
                                          std::string_view project_name,
                                          std::string_view model_path) {
  // The project name comes from tarq_project.yml, outside input: joined
  // as it stands, "../.." or "/etc" would read files outside
  // target/compiled.
  if (project_name.find('/') != std::string_view::npos ||
      project_name.find('\\') != std::string_view::npos ||
      project_name.find("..") != std::string_view::npos) {
    return refused("Project name '{}' cannot be used as a folder under target/compiled",
                   escape_controls(project_name));
  }
  // The model path too, from a saved manifest that may have been planted:
  // joined as it stands, "/etc/passwd" or "../../x" would be read.
  if (!stays_inside(model_path)) {
    return refused("Model path '{}' leads outside the project folder", escape_controls(model_path));
  }
  // Made absolute here, so that the folders resolved for one working folder
  // are never taken for another's.
  std::error_code failed;
  const fs::path project =
      fs::absolute(project_path.empty() ? fs::path(".") : fs::path(project_path), failed);
  if (failed) return os_failure(failed.value());
  const fs::path file = project / "target" / "compiled" / project_name / fs::path(model_path);
  // The scan follows no links; nor does a link under target/compiled lead
  // this read to a file elsewhere (b.sql -> /etc/passwd).
  FileResult<std::string> resolved = resolve_compiled_file(file);
  if (!resolved || resolved->empty()) return resolved;
  const std::expected<std::string, int> root = resolved_folders().resolve(project.string());
  if (!root) return os_failure(root.error());
  if (!lies_under(*root, *resolved)) {
    return refused("Compiled SQL of model path '{}' leads outside the project folder",
                   escape_controls(model_path));
  }
  compiled_files_read.fetch_add(1, std::memory_order_relaxed);
  FileResult<std::string> text = read_text_file(*resolved);
  // An editor's byte order mark would otherwise become part of the first
  // token, and the file would lose its column lineage.
  if (text && text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return text;
}

std::size_t compiled_sql_reads() {
  return compiled_files_read.load(std::memory_order_relaxed);
}

bool stays_inside(std::string_view relative_path) {
  if (relative_path.find('\0') != std::string_view::npos) return false;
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

std::vector<std::optional<std::size_t>> resolve_qualifiers(
    const std::vector<std::string>& refs, const std::vector<std::string_view>& qualifiers) {
  std::vector<std::optional<std::size_t>> chosen(qualifiers.size());
  if (refs.empty()) return chosen;
  std::vector<std::string> lowered_refs;
  lowered_refs.reserve(refs.size());
  double ref_bytes = 0;
  for (const std::string& ref : refs) {
    lowered_refs.push_back(to_lower_unicode(ref));
    ref_bytes += static_cast<double>(lowered_refs.back().size());
  }
  std::vector<std::string> lowered;
  lowered.reserve(qualifiers.size());
  double qualifier_bytes = 0;
  for (std::string_view qualifier : qualifiers) {
    lowered.push_back(to_lower_unicode(qualifier));
    qualifier_bytes += static_cast<double>(lowered.back().size());
  }

  // Testing every pair costs about the bytes of both sides for each pair;
  // the lookups cost the bytes hashed. A few refs or qualifiers, or long
  // texts of many lengths, are cheaper by pairs.
  const double by_pairs = static_cast<double>(refs.size()) * qualifier_bytes +
                          static_cast<double>(qualifiers.size()) * ref_bytes +
                          static_cast<double>(refs.size()) * static_cast<double>(qualifiers.size());
  double by_lookup = ref_bytes + qualifier_bytes;
  by_lookup += lookup_cost(lowered, distinct_lengths(lowered_refs), by_pairs);
  if (by_lookup <= by_pairs)
    by_lookup += lookup_cost(lowered_refs, distinct_lengths(lowered), by_pairs);

  std::vector<std::size_t> first(qualifiers.size(), kNoRef);
  if (by_lookup < by_pairs) {
    first_matches_by_lookup(lowered_refs, lowered, first);
  } else {
    first_matches_by_pairs(lowered_refs, lowered, first);
  }
  for (std::size_t k = 0; k < qualifiers.size(); ++k) {
    if (first[k] != kNoRef) {
      chosen[k] = first[k];
    } else if (refs.size() == 1) {
      chosen[k] = 0;
    }
  }
  return chosen;
}

std::optional<std::string> resolve_qualifier(const std::vector<std::string>& refs,
                                             std::string_view qualifier) {
  const std::optional<std::size_t> chosen = resolve_qualifiers(refs, {qualifier}).front();
  if (!chosen) return std::nullopt;
  return refs[*chosen];
}

std::optional<std::vector<ColumnLineageEntry>> model_column_lineage(const TarqManifest& manifest,
                                                                    const ModelInfo& model,
                                                                    std::string_view project_path) {
  FileResult<std::string> text = read_compiled_sql(project_path, manifest.project_name, model.path);
  if (!text || text->empty()) return std::nullopt;
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(*text);
  if (!entries || entries->empty()) return std::nullopt;

  // A wide model reads many models under as many qualifiers, and names most
  // of them more than once: each distinct qualifier is resolved once, all
  // of them together.
  std::unordered_map<std::string_view, std::size_t> slot_of;
  std::vector<std::string_view> qualifiers;
  std::vector<std::size_t> slots;
  for (const ColumnLineageEntry& entry : *entries) {
    for (const SourceColumnRef& ref : entry.source_columns) {
      if (!ref.model) continue;
      auto [slot, added] = slot_of.try_emplace(*ref.model, qualifiers.size());
      if (added) qualifiers.push_back(*ref.model);
      slots.push_back(slot->second);
    }
  }
  const std::vector<std::optional<std::size_t>> chosen = resolve_qualifiers(model.refs, qualifiers);
  std::size_t next = 0;
  for (ColumnLineageEntry& entry : *entries) {
    for (SourceColumnRef& ref : entry.source_columns) {
      if (!ref.model) continue;
      const std::optional<std::size_t> ref_index = chosen[slots[next++]];
      if (ref_index) {
        ref.model = model.refs[*ref_index];
      } else {
        ref.model.reset();
      }
    }
  }
  return std::move(*entries);
}

namespace {

bool has_output_column(const std::vector<ColumnLineageEntry>& entries, std::string_view column) {
  for (const ColumnLineageEntry& entry : entries) {
    if (entry.output_column == column) return true;
  }
  return false;
}

// What a model's compiled SQL says of `column`; the text and the parse are
// dropped once it is known.
FileResult<ColumnUses::Summary> summarize(std::string_view project_path,
                                          std::string_view project_name, const ModelInfo& model,
                                          std::string_view column, ColumnUses::Keep keep) {
  FileResult<std::string> text = read_compiled_sql(project_path, project_name, model.path);
  if (!text) return std::unexpected(std::move(text.error()));
  ColumnUses::Summary summary;
  if (text->empty()) return summary;
  Result<std::vector<ColumnLineageEntry>> entries = extract_select_columns(*text);
  if (!entries) {
    summary.parse_error = std::move(entries.error());
    return summary;
  }
  summary.outputs_column = has_output_column(*entries, column);
  if (keep == ColumnUses::Keep::FirstOutputs) {
    summary.first_outputs = ColumnUses::FirstOutputs(*entries);
    return summary;
  }
  for (ColumnLineageEntry& entry : *entries) {
    for (const SourceColumnRef& source : entry.source_columns) {
      if (source.column == column) summary.used_in.push_back(entry.output_column);
    }
  }
  return summary;
}

}  // namespace

ColumnUses::FirstOutputs::FirstOutputs(const std::vector<ColumnLineageEntry>& entries) {
  // Items by name, each name's in projection order: the first of a run is
  // the one kept.
  std::vector<const ColumnLineageEntry*> order;
  order.reserve(entries.size());
  for (const ColumnLineageEntry& entry : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](const ColumnLineageEntry* a, const ColumnLineageEntry* b) {
                     return a->output_column < b->output_column;
                   });
  for (const ColumnLineageEntry* entry : order) {
    if (!slots_.empty() && slots_.back().name == entry->output_column) continue;
    Slot& slot = slots_.emplace_back();
    slot.name = entry->output_column;
    slot.expression = entry->expression;
    if (!entry->source_columns.empty()) {
      slot.source_column = entry->source_columns.front().column;
      slot.qualifier = entry->source_columns.front().model;
    }
  }
  slots_.shrink_to_fit();
}

std::optional<ColumnUses::FirstOutputs::Output> ColumnUses::FirstOutputs::find(
    std::string_view name) const {
  auto found = std::lower_bound(
      slots_.begin(), slots_.end(), name,
      [](const Slot& slot, std::string_view wanted) { return slot.name < wanted; });
  if (found == slots_.end() || found->name != name) return std::nullopt;
  const auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  return Output{view(found->expression), view(found->source_column), view(found->qualifier)};
}

ColumnUses::ColumnUses(const TarqManifest& manifest, std::string project_path, std::string column,
                       Keep keep)
    : manifest_(manifest),
      project_path_(std::move(project_path)),
      column_(std::move(column)),
      keep_(keep) {}

const FileResult<ColumnUses::Summary>& ColumnUses::of(const ModelInfo& model) {
  if (auto found = summaries_.find(&model); found != summaries_.end()) return found->second;
  return summaries_
      .emplace(&model, summarize(project_path_, manifest_.project_name, model, column_, keep_))
      .first->second;
}

void ColumnUses::read_all(const std::vector<const ModelInfo*>& models) {
  std::vector<const ModelInfo*> unread;
  unread.reserve(models.size());
  for (const ModelInfo* model : models) {
    if (!summaries_.contains(model)) unread.push_back(model);
  }
  std::vector<FileResult<Summary>> read = parallel_map(unread, [&](const ModelInfo* model) {
    return summarize(project_path_, manifest_.project_name, *model, column_, keep_);
  });
  for (std::size_t i = 0; i < unread.size(); ++i) summaries_.emplace(unread[i], std::move(read[i]));
}

Result<std::vector<std::string>> find_models_with_column(ColumnUses& uses,
                                                         const std::optional<std::string>& model) {
  const TarqManifest& manifest = uses.manifest();
  std::vector<std::string> found;
  if (model) {
    if (manifest.models.contains(*model)) found.push_back(*model);
    return found;
  }
  // Every model that does not document the column is read: all of them at
  // once, then looked at in map order.
  std::vector<const ModelInfo*> to_read;
  for (const auto& [name, info] : manifest.models) {
    if (!info.columns.contains(uses.column())) to_read.push_back(&info);
  }
  uses.read_all(to_read);
  for (const auto& [name, info] : manifest.models) {
    if (info.columns.contains(uses.column())) {
      found.push_back(name);
      continue;
    }
    // A file that cannot be read only leaves its model out, unless the
    // process or the system failed to read it: then the search cannot tell.
    const FileResult<ColumnUses::Summary>& summary = uses.of(info);
    if (!summary && summary.error().system_failure()) return fail(Error(summary.error()));
    if (summary && summary->outputs_column) found.push_back(name);
  }
  return found;
}

Result<std::vector<std::string>> find_models_with_column(const TarqManifest& manifest,
                                                         std::string_view project_path,
                                                         std::string_view column,
                                                         const std::optional<std::string>& model) {
  ColumnUses uses(manifest, std::string(project_path), std::string(column));
  return find_models_with_column(uses, model);
}

}  // namespace vorn
