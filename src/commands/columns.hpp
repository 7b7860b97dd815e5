#pragma once

// `columns trace` and `columns impact`: column questions answered from the
// SQL that `tarq compile` leaves under target/compiled.

#include <filesystem>

#include "base/error.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

// Either subcommand: makes sure compiled SQL exists, loads the configuration
// and the saved manifest (no rebuild), then reports.
Status run_columns(const std::filesystem::path& project, const ColumnsCmd& command);

// Follows the column upstream from each model that has it, one step per
// model, and prints the steps. Compiled SQL is read under `project`.
Status trace_column(const ColumnsArgs& options, const TarqManifest& manifest,
                    const std::filesystem::path& project);

// Walks downstream from each model that has the column, through the models
// whose SELECT lists read it, and prints them. Compiled SQL is read under
// `project`.
Status show_column_impact(const ColumnsArgs& options, const TarqManifest& manifest,
                          const std::filesystem::path& project);

}  // namespace vorn
