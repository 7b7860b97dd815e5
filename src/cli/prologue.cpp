#include "cli/prologue.hpp"

#include "manifest/manifest_file.hpp"
#include "manifest/scan.hpp"

namespace vorn::cli {

Status rebuild_manifest(const std::filesystem::path& project) {
  return build_manifest(project, /*save=*/true, /*verbose=*/false);
}

Result<QueryInputs> load_query_inputs(const std::filesystem::path& project) {
  Result<ProjectConfig> config = load_project_config(project);
  if (!config) return std::unexpected(std::move(config.error()));
  Result<TarqManifest> manifest = load_manifest(config->project_path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return QueryInputs{std::move(*config), std::move(*manifest)};
}

Result<QueryInputs> run_query_prologue(const std::filesystem::path& project) {
  if (Status built = rebuild_manifest(project); !built) return std::unexpected(built.error());
  return load_query_inputs(project);
}

}  // namespace vorn::cli
