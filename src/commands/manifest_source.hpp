#pragma once

// How a command comes by the manifest it reports from. Every command that
// reads the manifest goes through here.

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

enum class ManifestSource {
  // The query commands: the project is scanned again and
  // target/vorn_manifest.json rewritten, quietly. The built manifest is the
  // one handed on: the saved file would decode to the same records.
  Rebuilt,
  // `columns`: the file an earlier command saved, never rebuilt.
  Saved,
  // `run`: the saved file, however old; when there is none, it is built and
  // saved first (printing "Building manifest..." dimmed) and the built one
  // handed on.
  SavedOrBuilt,
};

Result<TarqManifest> obtain_manifest(const std::filesystem::path& project, ManifestSource source);

// Rebuilds the manifest and prints `report` of it; the manifest is then left
// to the process's exit (base/exit_release).
Status with_fresh_manifest(const std::filesystem::path& project,
                           const std::function<Status(const TarqManifest&)>& report);

// The same for a report that first works out its figures (`prepare`, which
// prints nothing) and then prints them (`report`): the figures are worked
// out while the manifest is saved, and printed once the save succeeded.
Status with_fresh_manifest(const std::filesystem::path& project,
                           const std::function<void(const TarqManifest&)>& prepare,
                           const std::function<Status(const TarqManifest&)>& report);

}  // namespace vorn
