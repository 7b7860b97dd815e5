#pragma once

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// `info`: the statistics of the freshly rebuilt manifest.
Status show_info(const TarqManifest& manifest);

}  // namespace vorn
