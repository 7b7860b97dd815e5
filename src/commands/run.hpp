#pragma once

// `run`: selects models, adds their upstream models, orders them by their
// dependencies, opens the warehouse connections and has the execution
// driver create the models, then prints the run summary.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/credentials.hpp"
#include "adapters/parvane_adapter.hpp"
#include "adapters/warehouse_adapter.hpp"
#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// Why a connection was not opened: the runtime it would run on could not
// be created, or the adapter could not connect.
struct ConnectionFailure {
  enum class Stage { Runtime, Connect };
  Stage stage = Stage::Connect;
  Error error;
};

// Opens one connection: a warehouse adapter, logged in, from its own copy of
// the credentials. Called on the main thread, once per connection.
using AdapterFactory =
    std::function<std::expected<std::unique_ptr<WarehouseAdapter>, ConnectionFailure>(
        const WarehouseCredentials&)>;

// The parvane warehouse on a runtime of the connection's own, at the
// account's host, or where `endpoint` says; `runtime` says how that runtime
// is made (tests give a virtual clock or a thread start that fails).
AdapterFactory parvane_adapter_factory();
AdapterFactory parvane_adapter_factory(ParvaneEndpoint endpoint,
                                       connector::RuntimeOptions runtime = {});

// The whole `run` command. `models` empty selects every model; `select`
// keeps the selected names it matches anywhere; `no_deps` runs the selection
// as given, without upstream models and without the dependency sort. A dry
// run prints the order and stops before any credentials are read. Failed
// models are reported in the summary, and then the command fails with
// "{n} of {m} models failed".
Status run_models(const std::filesystem::path& project, const std::vector<std::string>& models,
                  const std::optional<std::string>& select, std::uint64_t threads, bool dry_run,
                  bool no_deps, const AdapterFactory& connect = parvane_adapter_factory());

// The selected names with every model upstream of them through the lineage
// edges, in name order.
std::vector<std::string> dependency_closure(const TarqManifest& manifest,
                                            const std::vector<std::string>& selected);

// `candidates` in dependency order: first in, first out, each model after
// the models it refers to. A cycle is "Cycle detected in model dependencies".
Result<std::vector<std::string>> order_by_dependencies(const TarqManifest& manifest,
                                                       const std::vector<std::string>& candidates);

}  // namespace vorn
