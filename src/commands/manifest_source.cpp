/*
 * Chooses how a command comes by its manifest. Rebuilt always rebuilds and saves. Saved and
 * SavedOrBuilt first load the project configuration and then read the saved file; SavedOrBuilt
 * builds it instead when target/vorn_manifest.json is absent. with_fresh_manifest rebuilds, hands
 * the manifest to the report and leaves it to be released at process exit.
 */
#include "commands/manifest_source.hpp"

#include <system_error>

#include "base/exit_release.hpp"
#include "base/output.hpp"
#include "base/style.hpp"
#include "manifest/build.hpp"
#include "manifest/config.hpp"
#include "manifest/manifest_file.hpp"

namespace vorn {

Result<TarqManifest> obtain_manifest(const std::filesystem::path& project, ManifestSource source) {
  if (source == ManifestSource::Rebuilt) return build_saved_manifest(project);
  // A folder that is no project fails with the configuration's error, not
  // with a missing manifest.
  if (Result<ProjectConfig> config = load_project_config(project); !config) {
    return std::unexpected(std::move(config.error()));
  }
  // When the existence check itself errors, exists returns false with ec set, so SavedOrBuilt
  // builds the manifest rather than failing.
  std::error_code ec;
  if (source == ManifestSource::SavedOrBuilt &&
      !std::filesystem::exists(project / "target" / "vorn_manifest.json", ec)) {
    out().write(dim("Building manifest...\n"));
    return build_saved_manifest(project);
  }
  return load_manifest(project);
}

Status with_fresh_manifest(const std::filesystem::path& project,
                           const std::function<Status(const TarqManifest&)>& report) {
  return with_fresh_manifest(project, {}, report);
}

Status with_fresh_manifest(const std::filesystem::path& project,
                           const std::function<void(const TarqManifest&)>& prepare,
                           const std::function<Status(const TarqManifest&)>& report) {
  Result<TarqManifest> manifest = build_saved_manifest(project, prepare);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const ReleaseAtExit release(*manifest);
  return report(*manifest);
}

}  // namespace vorn
