#pragma once

#include "base/error.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

// The `list` report: models sorted by name, narrowed by `--filter`,
// `--layer` and `--path`, with facts per model under `--stats`.
Status list_models(const ListCmd& options, const TarqManifest& manifest);

}  // namespace vorn
