#pragma once

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// The "Manifest Statistics" block, which `build` also prints after building.
void print_manifest_stats(const TarqManifest& manifest);

// `info`: the statistics of the freshly rebuilt manifest.
Status show_info(const TarqManifest& manifest);

}  // namespace vorn
