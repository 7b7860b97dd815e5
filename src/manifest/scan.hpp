#pragma once

// The scan of a project: one parallel pass over every project file, then the
// merge of what each file gave into the manifest's maps.

#include <cstddef>

#include "base/error.hpp"
#include "manifest/config.hpp"
#include "records/records.hpp"

namespace vorn {

// Once the walk has counted the project's files, the pass and the merge run
// on as many of the pool's threads as `scan_threads` gives.
Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose);

// The threads a scan of `files` files uses, at most `pool` and at least one.
std::size_t scan_threads(std::size_t files, std::size_t pool);

}  // namespace vorn
