/*
 * Runs selected models against the parvane warehouse. run_models loads the saved manifest,
 * building it when absent. It narrows the models by name list and pattern, then orders them by
 * dependencies or, with no_deps, only checks them for cycles. Only after that does it load
 * credentials and open `threads` connections through an AdapterFactory, each with its own runtime.
 * The pool and the default database and schema form the RunContext given to execute_models, whose
 * results feed the summary, and any failed model turns the finished run into an error.
 */
#include "commands/run.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "adapters/parvane_adapter.hpp"
#include "base/escape.hpp"
#include "base/output.hpp"
#include "base/style.hpp"
#include "base/user_pattern.hpp"
#include "commands/manifest_source.hpp"
#include "commands/report.hpp"
#include "execution/connection_pool.hpp"
#include "execution/run_task.hpp"
#include "lineage/graph.hpp"

namespace vorn {

AdapterFactory parvane_adapter_factory() {
  // Delegates with a default-constructed ParvaneEndpoint.
  return parvane_adapter_factory(ParvaneEndpoint{});
}

AdapterFactory parvane_adapter_factory(ParvaneEndpoint endpoint,
                                       connector::RuntimeOptions runtime) {
  // The one place where `run` reaches the parvane warehouse: a new runtime
  // and a ParvaneAdapter on it, connected.
  return [endpoint = std::move(endpoint),
          runtime = std::move(runtime)](const WarehouseCredentials& credentials)
             -> std::expected<std::unique_ptr<WarehouseAdapter>, ConnectionFailure> {
    // Every call creates a fresh runtime with kParvaneRuntimeWorkers workers, so each pooled
    // connection owns its own runtime.
    Result<std::unique_ptr<connector::Runtime>> created =
        connector::Runtime::create(kParvaneRuntimeWorkers, runtime);
    // The recorded stage lets open_connections word the error as a runtime failure rather than a
    // failed connection.
    if (!created) {
      return std::unexpected(
          ConnectionFailure{ConnectionFailure::Stage::Runtime, std::move(created.error())});
    }
    // The adapter takes ownership of the runtime; if connect fails, returning the error destroys
    // the adapter and its runtime with it.
    auto adapter = std::make_unique<ParvaneAdapter>(std::move(*created), credentials, endpoint);
    if (Status connected = adapter->connect(); !connected) {
      return std::unexpected(
          ConnectionFailure{ConnectionFailure::Stage::Connect, std::move(connected.error())});
    }
    return adapter;
  };
}

namespace {

using Clock = std::chrono::steady_clock;

Styled separator() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "═";
  return paint(std::move(line), Color::BrightBlack);
}

Result<std::vector<std::string>> select_models(const TarqManifest& manifest,
                                               const std::vector<std::string>& models,
                                               const std::optional<std::string>& select) {
  std::vector<std::string> selected;
  // Every given name is checked before any is kept, so one unknown name fails the whole selection,
  // and duplicates stay as given. Without names, every model is taken in the map's name order.
  if (!models.empty()) {
    for (const std::string& name : models) {
      if (!manifest.models.contains(name)) return fail(model_not_found_error(name));
    }
    selected = models;
  } else {
    for (const auto& [name, model] : manifest.models) selected.push_back(name);
  }
  // The pattern narrows either list and keeps its order. Unlike the reports' `--filter`, a pattern
  // that does not compile gets "Invalid regex pattern" context here.
  if (select) {
    Result<UserPattern> pattern = UserPattern::compile(*select);
    if (!pattern) {
      return fail(std::move(pattern.error())
                      .context(fmt::format("Invalid regex pattern: {}", escape_controls(*select))));
    }
    std::vector<std::string> kept;
    for (std::string& name : selected) {
      Result<bool> matched = pattern->is_match(name);
      if (!matched) return std::unexpected(std::move(matched.error()));
      if (*matched) kept.push_back(std::move(name));
    }
    selected = std::move(kept);
  }
  // An empty result, whether from a pattern that matched nothing or from an empty model map, is an
  // error, so credentials are never loaded for it.
  if (selected.empty()) return fail("No models selected");
  return selected;
}

// The selection in the order it runs: as given with `no_deps`, else with
// every upstream model added and sorted by dependencies.
Result<std::vector<std::string>> run_order(const TarqManifest& manifest,
                                           std::vector<std::string> selected, bool no_deps) {
  OutputStream& o = out();
  // With no_deps the selection is neither extended nor sorted here; run_models checks it for
  // cycles separately.
  if (no_deps) {
    o.write(dim(fmt::format("Will run {} models\n", selected.size())).own());
    return selected;
  }
  Result<std::vector<std::string>> sorted =
      order_by_dependencies(manifest, dependency_closure(manifest, selected));
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  o.write(dim(fmt::format("Will run {} models (including dependencies)\n", sorted->size())).own());
  return sorted;
}

void print_dry_run(const std::vector<std::string>& ordered) {
  OutputStream& o = out();
  o.write(
      {paint("\n"), paint("Dry run - would execute in order:", Color::Yellow).bold(), paint("\n")});
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    o.write(
        {paint(fmt::format("  {}. ", i + 1)), paint(ordered[i], Color::BrightGreen), paint("\n")});
  }
}

// `threads` connections, opened one after another, in a pool: the context
// the driver runs in. The first connection's database and schema are the
// defaults for models that name none.
Result<RunContext> open_connections(const WarehouseCredentials& credentials,
                                    const TarqManifest& manifest, std::uint64_t threads,
                                    const AdapterFactory& connect) {
  OutputStream& o = out();
  o.write(
      dim(fmt::format("Connecting to Parvane account: {}\n", escape_controls(credentials.account)))
          .own());
  o.write(dim(fmt::format("Creating connection pool with {} connections...\n", threads)).own());
  o.flush();

  std::vector<std::unique_ptr<WarehouseAdapter>> connections;
  // The reservation is capped at 1024 so a huge thread count does not reserve that many slots up
  // front; the vector still grows past the cap as connections are added.
  connections.reserve(std::min<std::uint64_t>(threads, 1024));
  std::string default_database;
  std::string default_schema;
  for (std::uint64_t i = 1; i <= threads; ++i) {
    // Each factory call gets its own copy of the credentials, and the first copy supplies the
    // default database and schema.
    const WarehouseCredentials copy = credentials;
    std::expected<std::unique_ptr<WarehouseAdapter>, ConnectionFailure> connection = connect(copy);
    // Returning releases the connections opened so far, runtimes and all.
    if (!connection) {
      const std::string which = fmt::format("Parvane connection {}/{}", i, threads);
      // Example: a failure at the second of four connections reads "Failed to open Parvane
      // connection 2/4", or names the asynchronous runtime when that stage failed.
      const bool runtime = connection.error().stage == ConnectionFailure::Stage::Runtime;
      return fail(std::move(connection.error().error)
                      .context(runtime ? "Failed to create the asynchronous runtime for " + which
                                       : "Failed to open " + which));
    }
    if (i == 1) {
      default_database = copy.database;
      default_schema = copy.schema;
    }
    connections.push_back(std::move(*connection));
  }
  o.write(paint(fmt::format("✓ Connected to Parvane with {} connections\n", threads), Color::Green)
              .own());
  // The connections move into the pool, which owns them from here on. RunContext holds the shared
  // pool along with the defaults, the thread count and the manifest.
  Result<std::shared_ptr<ConnectionPool>> pool = ConnectionPool::create(std::move(connections));
  if (!pool) return std::unexpected(std::move(pool.error()));
  return RunContext{default_database, default_schema, threads, manifest, *pool};
}

// The driver's output between two separators, then the summary; models
// that failed make the run fail once everything is reported.
Status execute_and_report(const RunContext& context, const std::vector<std::string>& ordered,
                          Clock::time_point start) {
  OutputStream& o = out();
  o.write({paint("\n"), separator(), paint("\n")});
  // An error from the driver itself ends the run before the closing separator and the summary.
  // Failures of single models come back as results instead and are counted below.
  Result<std::vector<ModelRunResult>> results = execute_models(context, ordered);
  if (!results) return std::unexpected(std::move(results.error()));
  o.write({separator(), paint("\n")});
  print_run_summary(*results, ElapsedTime::between(start, Clock::now()));

  const std::size_t failed = std::count_if(results->begin(), results->end(),
                                           [](const ModelRunResult& r) { return r.failed; });
  // Example: "2 of 5 models failed" is returned after the summary has been printed.
  if (failed > 0) return fail("{} of {} models failed", failed, results->size());
  return {};
}

}  // namespace

std::vector<std::string> dependency_closure(const TarqManifest& manifest,
                                            const std::vector<std::string>& selected) {
  // A name-keyed set drops duplicates and keeps the closure in name order; order_by_dependencies
  // supplies the run order later.
  std::set<std::string, std::less<>> closure(selected.begin(), selected.end());
  // One breadth-first walk upstream from every selected model at once: the
  // union of what a walk from each of them would reach.
  const DependencyGraph graph = DependencyGraph::from_edges(manifest.lineage.edges);
  // seen is indexed by node and marked when a node is queued, so each node enters the queue at
  // most once even when several children reach it.
  std::vector<char> seen(graph.size(), 0);
  std::deque<NodeIndex> queue;
  for (const std::string& name : selected) {
    // A selected model missing from the graph still stays in the closure through the set; it just
    // starts no walk.
    std::optional<NodeIndex> start = graph.find(model_node_id(manifest.project_name, name));
    if (start && !seen[*start]) {
      seen[*start] = 1;
      queue.push_back(*start);
    }
  }
  while (!queue.empty()) {
    const NodeIndex node = queue.front();
    queue.pop_front();
    // A node whose id names no model of this project is not added, but its parents are still
    // walked.
    std::optional<std::string_view> name = model_name_of_id(graph.id(node), manifest.project_name);
    if (name && manifest.models.contains(*name)) closure.emplace(*name);
    for (NodeIndex parent : graph.parents(node)) {
      if (!seen[parent]) {
        seen[parent] = 1;
        queue.push_back(parent);
      }
    }
  }
  std::vector<std::string> candidates;
  // This final filter drops any selected name that is not a model, so every returned name can be
  // looked up in the model map.
  for (const std::string& name : closure) {
    if (manifest.models.contains(name)) candidates.push_back(name);
  }
  return candidates;
}

Result<std::vector<std::string>> order_by_dependencies(const TarqManifest& manifest,
                                                       const std::vector<std::string>& candidates) {
  // A topological sort over the candidates only. in_degree counts each model's refs to other
  // candidates, and dependants lists the models waiting on each one. The keys are views into
  // `candidates`, which must outlive both maps.
  std::map<std::string_view, std::size_t> in_degree;
  std::map<std::string_view, std::vector<std::string_view>> dependants;
  for (const std::string& name : candidates) {
    in_degree[name] = 0;
    dependants[name];
  }
  for (const std::string& name : candidates) {
    // find is dereferenced unchecked, so every candidate must be a model, as dependency_closure's
    // output is.
    const ModelInfo& model = manifest.models.find(name)->second;
    for (const std::string& ref : model.refs) {
      auto it = dependants.find(ref);
      // Refs to names outside the candidates impose no order and are skipped.
      if (it == dependants.end()) continue;
      it->second.push_back(name);
      ++in_degree[name];
    }
  }
  std::deque<std::string_view> queue;
  // Seeding in map order makes the result deterministic. Example: with candidates a, b and c,
  // where c refs a and b, a and b start with in-degree 0 and go first in name order, and c follows
  // once both have brought its count down to zero.
  for (const auto& [name, degree] : in_degree) {
    if (degree == 0) queue.push_back(name);
  }
  std::vector<std::string> ordered;
  ordered.reserve(candidates.size());
  while (!queue.empty()) {
    std::string_view name = queue.front();
    queue.pop_front();
    ordered.emplace_back(name);
    for (std::string_view dependant : dependants[name]) {
      if (--in_degree[dependant] == 0) queue.push_back(dependant);
    }
  }
  // Models on a cycle never reach in-degree zero, so fewer names come out than went in.
  if (ordered.size() < candidates.size()) return fail("Cycle detected in model dependencies");
  return ordered;
}

Status run_models(const std::filesystem::path& project, const std::vector<std::string>& models,
                  const std::optional<std::string>& select, std::uint64_t threads, bool dry_run,
                  bool no_deps, const AdapterFactory& connect) {
  // No connection would ever be opened, and every model would wait for one.
  if (threads == 0) return fail("--threads must be at least 1");

  // The clock starts before loading, so the summary's elapsed time covers loading, selection,
  // connecting and execution.
  const auto start = Clock::now();
  OutputStream& o = out();

  Result<TarqManifest> loaded = obtain_manifest(project, ManifestSource::SavedOrBuilt);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const TarqManifest& manifest = *loaded;
  o.write(dim(fmt::format("Loaded manifest with {} models\n", manifest.models.size())).own());

  Result<std::vector<std::string>> selected = select_models(manifest, models, select);
  if (!selected) return std::unexpected(std::move(selected.error()));
  o.write(paint(fmt::format("Selected {} models\n", selected->size()), Color::BrightWhite)
              .bold()
              .own());

  Result<std::vector<std::string>> ordered = run_order(manifest, std::move(*selected), no_deps);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  // A dry run stops after ordering, before credentials are loaded or any connection is opened.
  if (dry_run) {
    print_dry_run(*ordered);
    return {};
  }

  // The selection as given was not sorted: a cycle in it is found here,
  // before any login, rather than by the driver after connecting.
  if (no_deps) {
    // The layers themselves are discarded; only a failure from computing them matters.
    Result<std::vector<std::vector<std::string>>> layers = dependency_layers(manifest, *ordered);
    if (!layers) return std::unexpected(std::move(layers.error()));
  }

  Result<WarehouseCredentials> credentials = load_credentials(project);
  if (!credentials) {
    // The loader's own error is kept and given context naming both places credentials come from.
    return fail(std::move(credentials.error())
                    .context("Failed to load Parvane credentials from profiles.yml and "
                             "environment variables"));
  }
  Result<RunContext> context = open_connections(*credentials, manifest, threads, connect);
  if (!context) return std::unexpected(std::move(context.error()));
  return execute_and_report(*context, *ordered, start);
}

}  // namespace vorn
