#pragma once

// The execution driver of `run`: creates every target schema once, groups
// the models into dependency layers and runs the layers one after another,
// the models of a layer in parallel, each on a connection of the pool. A
// failed model never stops the run; its failure is a result.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/materializations.hpp"
#include "base/error.hpp"
#include "compiler/sql_compiler.hpp"
#include "execution/connection_pool.hpp"
#include "execution/progress_bar.hpp"
#include "records/records.hpp"

namespace vorn {

struct ModelRunResult {
  std::string model;
  // Failure: the error with its causes. Success: "CREATE {MATERIALIZED}
  // {database}.{schema}.{name}", the names unquoted.
  std::string message;
  ElapsedTime duration;  // zero on failure
  std::uint64_t rows = 0;
  bool failed = false;
};

struct RunContext {
  std::string default_database;  // for models without a database of their own
  std::string default_schema;    // likewise
  std::uint64_t threads = 1;
  const TarqManifest& manifest;
  std::shared_ptr<ConnectionPool> pool;
};

// The progress bar of one layer, on standard error.
inline constexpr std::string_view kLayerBarTemplate =
    "{spinner:.green} [{bar:40.cyan/blue}] {pos}/{len} ({percent}%) {msg}";
inline constexpr std::string_view kLayerBarChars = "=>-";

// The distinct names of `ordered` grouped by dependency level: a model's
// level is 0 when none of its references is in the run, else one more than
// the highest level among them. Names inside a layer are in name order.
// References outside the run do not count. A reference cycle among the
// run's models is "Cycle detected in model dependencies".
Result<std::vector<std::vector<std::string>>> dependency_layers(
    const TarqManifest& manifest, const std::vector<std::string>& ordered);

// Runs `ordered` (names of the manifest's models; a name may repeat and then
// runs once) and returns every result, layer after layer. Fails only when a
// schema cannot be created, before any model runs, or on a cycle.
Result<std::vector<ModelRunResult>> execute_models(const RunContext& context,
                                                   const std::vector<std::string>& ordered);

// One model on one connection of `pool`; never fails: a failure is the
// result. Advances `bar` and relabels it with the name when done.
ModelRunResult run_model(const TarqManifest& manifest, const MacroPatterns& macros,
                         ConnectionPool& pool, ProgressBar& bar, const std::string& name);

// The summary block after a run.
void print_run_summary(const std::vector<ModelRunResult>& results, ElapsedTime total);

}  // namespace vorn
