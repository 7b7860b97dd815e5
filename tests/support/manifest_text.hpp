#pragma once

// The manifest's whole text in one string, for tests that compare it and
// benchmarks that time the writer alone. The save itself streams the text
// to the file and never holds it whole.

#include <cstddef>
#include <string>

#include "records/records.hpp"

namespace vorn {

// The text save_manifest (manifest/manifest_file.hpp) writes to the file.
std::string manifest_to_json(const TarqManifest& manifest);

// A byte count that the manifest's text is unlikely to exceed much, so that
// a writer's buffer is sized once.
std::size_t estimate_manifest_size(const TarqManifest& manifest);

}  // namespace vorn
