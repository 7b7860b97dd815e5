/*
 * Runs the query prologue as two steps that stop at the first failure, handing its error on; the
 * rebuilt manifest is moved into the returned inputs instead of being read back from disk.
 */
#include "cli/prologue.hpp"

#include "manifest/build.hpp"

namespace vorn::cli {

Result<TarqManifest> rebuild_manifest(const std::filesystem::path& project) {
  return build_saved_manifest(project);
}

Result<QueryInputs> load_query_inputs(const std::filesystem::path& project, TarqManifest manifest) {
  Result<ProjectConfig> config = load_project_config(project);
  if (!config) return std::unexpected(std::move(config.error()));
  return QueryInputs{std::move(*config), std::move(manifest)};
}

Result<QueryInputs> run_query_prologue(const std::filesystem::path& project) {
  Result<TarqManifest> built = rebuild_manifest(project);
  if (!built) return std::unexpected(std::move(built.error()));
  return load_query_inputs(project, std::move(*built));
}

}  // namespace vorn::cli
