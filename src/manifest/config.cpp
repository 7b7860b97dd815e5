#include "manifest/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/escape.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultDatabase = "WORKS_CYCLES";
constexpr const char* kDefaultSchema = "public";

// Whether the file's metadata can be read (it exists, every link on the way
// resolves, and we may look at it). A failure of the process or the system
// (is_system_failure) says nothing of the file: it is the error, with the
// system's text.
Result<bool> metadata_readable(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  const int os_error = errno;
  if (is_system_failure(os_error)) return fail(os_error_text(os_error));
  return false;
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
// A file that cannot be looked at or read for a reason of the process or
// the system is an error naming it: the search cannot tell what it holds.
Result<Step> try_candidate(const fs::path& file, std::string_view profile,
                           std::optional<ProfileOutput>& found) {
  Result<bool> exists = metadata_readable(file);
  if (!exists) return fail(file_io_error(file.native(), exists.error().message()));
  if (!*exists) return Step::Next;
  // A profiles file that cannot be read or parsed ends the search silently.
  auto text = read_text_file(file);
  if (!text && text.error().system_failure()) {
    return fail(file_io_error(file.native(), text.error().message()));
  }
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

Result<std::optional<ProfileOutput>> search_profiles(const fs::path& project_path,
                                                     std::string_view profile,
                                                     const fs::path& home) {
  const fs::path candidates[] = {project_path / "profiles.yml", home / ".tarq" / "profiles.yml"};
  for (const fs::path& file : candidates) {
    std::optional<ProfileOutput> found;
    Result<Step> step = try_candidate(file, profile, found);
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == Step::Stop) return found;
  }
  return std::nullopt;
}

}  // namespace

fs::path profiles_home(const char* home) {
  if (home != nullptr && is_valid_utf8(home)) return fs::path(home);
  return fs::path(".");
}

std::optional<ProfileOutput> find_profile_output(const fs::path& project_path,
                                                 std::string_view profile, const fs::path& home) {
  Result<std::optional<ProfileOutput>> found = search_profiles(project_path, profile, home);
  if (!found) return std::nullopt;
  return std::move(*found);
}

Result<ProjectConfig> load_project_config(const fs::path& project_path) {
  fs::path project_file = project_path / "tarq_project.yml";
  Result<bool> exists = metadata_readable(project_file);
  if (!exists) return fail(std::move(exists.error()).context("Failed to read tarq_project.yml"));
  if (!*exists) {
    return fail(
        "tarq_project.yml not found in '{}'. Please run this command from your TARQ project root "
        "directory.",
        escape_controls(to_lossy_utf8(project_path.native())));
  }
  auto text = read_text_file(project_file);
  if (!text) return fail(std::move(text.error()).context("Failed to read tarq_project.yml"));
  auto doc = parse_yaml(*text);
  if (!doc) return fail(std::move(doc.error()).context("Failed to parse tarq_project.yml"));

  const std::string* name = text_at(&*doc, "name");
  if (name == nullptr) return fail("'name' field not found in tarq_project.yml");
  const std::string* profile = text_at(&*doc, "profile");
  Result<std::optional<ProfileOutput>> found =
      search_profiles(project_path, profile ? *profile : *name, profiles_home(std::getenv("HOME")));
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<ProfileOutput>& output = *found;

  ProjectConfig config;
  config.project_path = project_path;
  config.name = *name;
  config.schema = output && output->schema ? *output->schema : kDefaultSchema;
  config.database = output && output->database ? *output->database : kDefaultDatabase;
  config.project_yaml = std::move(*doc);
  return config;
}

}  // namespace vorn
