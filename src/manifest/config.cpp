#include "manifest/config.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "base/file.hpp"
#include "base/utf8.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultDatabase = "WORKS_CYCLES";
constexpr const char* kDefaultSchema = "public";

// Whether the file's metadata can be read (it exists, every link on the way
// resolves, and we may look at it).
bool metadata_readable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The text at `key` of `node` when `node` is a mapping and the value is a
// YAML string; a number or boolean there counts as absent.
const std::string* text_at(const YamlValue* node, std::string_view key) {
  if (node == nullptr) return nullptr;
  const YamlValue* v = node->get(key);
  return v ? v->as_string() : nullptr;
}

enum class Step { Next, Stop };

// One profiles.yml candidate: Stop with `found` filled when it decides the
// output (or ends the search), Next when the next candidate should be tried.
Step try_candidate(const fs::path& file, std::string_view profile,
                   std::optional<ProfileOutput>& found) {
  if (!metadata_readable(file)) return Step::Next;
  // A profiles file that cannot be read or parsed ends the search silently.
  auto text = read_text_file(file);
  if (!text) return Step::Stop;
  auto doc = parse_yaml(*text);
  if (!doc) return Step::Stop;

  const YamlValue* entry = doc->get(profile);
  if (entry == nullptr) return Step::Next;
  const std::string* target_name = text_at(entry, "target");
  std::string target = target_name ? *target_name : "dev";
  const YamlValue* outputs = entry->get("outputs");
  if (outputs == nullptr || !outputs->is_mapping()) return Step::Next;
  const YamlValue* output = outputs->get(target);
  if (output == nullptr) return Step::Next;

  ProfileOutput out;
  if (const std::string* db = text_at(output, "database")) out.database = *db;
  if (const std::string* schema = text_at(output, "schema")) out.schema = *schema;
  found = std::move(out);
  return Step::Stop;
}

}  // namespace

fs::path profiles_home(const char* home) {
  if (home != nullptr && is_valid_utf8(home)) return fs::path(home);
  return fs::path(".");
}

std::optional<ProfileOutput> find_profile_output(const fs::path& project_path,
                                                 std::string_view profile, const fs::path& home) {
  const fs::path candidates[] = {project_path / "profiles.yml", home / ".tarq" / "profiles.yml"};
  for (const fs::path& file : candidates) {
    std::optional<ProfileOutput> found;
    if (try_candidate(file, profile, found) == Step::Stop) return found;
  }
  return std::nullopt;
}

Result<ProjectConfig> load_project_config(const fs::path& project_path) {
  fs::path project_file = project_path / "tarq_project.yml";
  if (!metadata_readable(project_file)) {
    return fail(
        "tarq_project.yml not found in '{}'. Please run this command from your TARQ project root "
        "directory.",
        to_lossy_utf8(project_path.native()));
  }
  auto text = read_text_file(project_file);
  if (!text) return fail(std::move(text.error()).context("Failed to read tarq_project.yml"));
  auto doc = parse_yaml(*text);
  if (!doc) return fail(std::move(doc.error()).context("Failed to parse tarq_project.yml"));

  const std::string* name = text_at(&*doc, "name");
  if (name == nullptr) return fail("'name' field not found in tarq_project.yml");
  const std::string* profile = text_at(&*doc, "profile");
  const std::optional<ProfileOutput> output = find_profile_output(
      project_path, profile ? *profile : *name, profiles_home(std::getenv("HOME")));

  ProjectConfig config;
  config.project_path = project_path;
  config.name = *name;
  config.schema = output && output->schema ? *output->schema : kDefaultSchema;
  config.database = output && output->database ? *output->database : kDefaultDatabase;
  config.project_yaml = std::move(*doc);
  return config;
}

}  // namespace vorn
