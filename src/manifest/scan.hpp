#pragma once

// The scan of a project: one parallel pass over every project file, then the
// merge of what each file gave into the manifest's maps.

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn {

Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose);

}  // namespace vorn
