#include "manifest/model_files.hpp"

#include "base/file.hpp"
#include "base/yaml.hpp"
#include "parser/sql_refs.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The folder names of a model's path that select levels of the project
// file's models hierarchy: "models" and the file name itself do not count.
std::vector<std::string_view> folder_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part != "models" && !part.ends_with(".sql")) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Adds the "+" settings of one level; a later key replaces an earlier one.
void collect_plus_keys(const YamlValue& node, JsonMap& config) {
  if (!node.is_mapping()) return;
  for (const auto& [key, value] : node.entries) {
    const std::string* text = key.as_string();
    if (text == nullptr || text->empty() || text->front() != '+') continue;
    auto json = yaml_to_json(value);
    if (!json) continue;
    const std::size_t plain = text->find_first_not_of('+');
    config.insert_or_assign(plain == std::string::npos ? std::string() : text->substr(plain),
                            std::move(*json));
  }
}

const std::string* config_text(const JsonMap& config, std::string_view key) {
  auto it = config.find(key);
  return it == config.end() ? nullptr : it->second.as_string();
}

}  // namespace

namespace {

// The "+" settings along the model's folders, before its inline ones.
JsonMap project_file_config(const ProjectConfig& config, std::string_view relative_path) {
  JsonMap resolved;
  const YamlValue* models = config.project_yaml.get("models");
  const YamlValue* node = models != nullptr ? models->get(config.name) : nullptr;
  if (node != nullptr && node->is_mapping()) {
    // Settings are inherited down the folder path: the project level first,
    // then each folder level, a deeper level replacing a shallower one. (Only
    // taking the deepest level would drop a project-wide materialization as
    // soon as a folder sets anything at all.)
    collect_plus_keys(*node, resolved);
    for (std::string_view part : folder_parts(relative_path)) {
      const YamlValue* next = node->get(part);
      if (next == nullptr) break;
      node = next;
      collect_plus_keys(*node, resolved);
    }
  }
  return resolved;
}

JsonMap with_inline(JsonMap resolved, const JsonMap& inline_config) {
  for (const auto& [key, value] : inline_config) resolved.insert_or_assign(key, value);
  return resolved;
}

}  // namespace

const JsonMap& FolderConfigs::of(std::string_view relative_path) {
  // The file name of a model takes no part (folder_parts leaves names ending
  // in ".sql" out), so its folder is the key; any other path is its own.
  const std::size_t slash = relative_path.rfind('/');
  const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view key =
      relative_path.substr(name).ends_with(".sql") ? relative_path.substr(0, name) : relative_path;
  {
    std::lock_guard lock(mutex_);
    if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  }
  JsonMap resolved = project_file_config(config_, relative_path);
  std::lock_guard lock(mutex_);
  return folders_.try_emplace(std::string(key), std::move(resolved)).first->second;
}

JsonMap resolve_model_config(const ProjectConfig& config, std::string_view relative_path,
                             const JsonMap& inline_config) {
  return with_inline(project_file_config(config, relative_path), inline_config);
}

ModelInfo model_from_text(const ProjectConfig& config, const fs::path& file, std::string text) {
  FolderConfigs folders(config);
  return model_from_text(config, file, std::move(text), folders);
}

namespace {

ModelInfo model_from_parsed(const ProjectConfig& config, const fs::path& file, std::string text,
                            ParsedSql parsed, FolderConfigs& folders) {
  ModelInfo model;
  model.path = relative_path_text(config.project_path, file);
  model.name = file_stem_text(file);
  model.raw_sql = std::move(text);

  const std::string& project = config.name;
  model.depends_on.models.reserve(parsed.refs.size());
  model.depends_on.sources.reserve(parsed.sources.size());
  model.depends_on.macros.reserve(parsed.macro_calls.size());
  for (const auto& ref : parsed.refs)
    model.depends_on.models.push_back(model_node_id(project, ref));
  for (const auto& [source, table] : parsed.sources) {
    model.depends_on.sources.push_back(source_node_id(project, source, table));
  }
  for (const auto& call : parsed.macro_calls) {
    model.depends_on.macros.push_back(macro_node_id(project, call));
  }

  model.config = with_inline(folders.of(model.path), parsed.config);
  const std::string* database = config_text(model.config, "database");
  model.database = database != nullptr ? *database : config.database;
  const std::string* schema = config_text(model.config, "schema");
  model.schema = schema != nullptr ? config.schema + "_" + *schema : config.schema;
  const std::string* alias = config_text(model.config, "alias");
  model.alias = alias != nullptr ? *alias : model.name;

  model.refs = std::move(parsed.refs);
  model.sources = std::move(parsed.sources);
  model.vars = std::move(parsed.vars);
  model.macros = std::move(parsed.macro_calls);
  return model;
}

}  // namespace

ModelInfo model_from_text(const ProjectConfig& config, const fs::path& file, std::string text,
                          FolderConfigs& folders) {
  ParsedSql parsed = parse_sql(text);
  return model_from_parsed(config, file, std::move(text), std::move(parsed), folders);
}

ModelInfo model_from_text(const ProjectConfig& config, const fs::path& file, Utf8String text,
                          FolderConfigs& folders) {
  ParsedSql parsed = parse_sql(text.view());
  return model_from_parsed(config, file, std::move(text).release(), std::move(parsed), folders);
}

}  // namespace vorn
