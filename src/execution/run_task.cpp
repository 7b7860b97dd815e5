#include "execution/run_task.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/output.hpp"
#include "base/style.hpp"
#include "base/text_case.hpp"
#include "base/worker_pool.hpp"
#include "manifest/model_name.hpp"

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;

// The configured materialization text: a text under "materialized", else
// "view".
std::string configured_materialization(const ModelInfo& model) {
  auto it = model.config.find("materialized");
  if (it != model.config.end()) {
    if (const std::string* text = it->second.as_string()) return *text;
  }
  return "view";
}

// The error's text and each of its causes on a line of its own.
std::string failure_message(const Error& error) {
  std::string message = error.message();
  for (const std::string& cause : error.causes()) {
    message += "\n  Caused by: ";
    message += cause;
  }
  return message;
}

std::string seconds_text(ElapsedTime elapsed) {
  return fmt::format("{:.2f}", elapsed.as_seconds());
}

ModelRunResult failed_result(const std::string& name, const Error& error) {
  return ModelRunResult{name, failure_message(error), {}, 0, true};
}

// Compiles and materializes one model on `connection`.
ModelRunResult materialize_model(const TarqManifest& manifest, const MacroPatterns& macros,
                                 WarehouseAdapter& connection, const ModelInfo& model) {
  const auto start = Clock::now();
  const std::string sql = compile_sql(model, manifest, macros);
  const std::string materialized = configured_materialization(model);
  Result<std::unique_ptr<Materialization>> materialization = materialization_for(materialized);
  if (!materialization) {
    return failed_result(model.name,
                         std::move(materialization.error())
                             .context(fmt::format("Failed to get materialization for type: {}",
                                                  escape_controls(materialized))));
  }
  Result<MaterializationResult> done = (*materialization)->materialize(connection, model, sql);
  if (!done) {
    return failed_result(model.name, std::move(done.error())
                                         .context(fmt::format("Failed to execute model: {}",
                                                              escape_controls(model.name))));
  }
  const auto end = Clock::now();
  return ModelRunResult{model.name,
                        fmt::format("CREATE {} {}.{}.{}", to_upper_ascii(materialized),
                                    done->database, done->schema, done->name),
                        ElapsedTime::between(start, end), done->rows, false};
}

}  // namespace

Result<std::vector<std::vector<std::string>>> dependency_layers(
    const TarqManifest& manifest, const std::vector<std::string>& ordered) {
  const std::unordered_set<std::string_view> run_set(ordered.begin(), ordered.end());
  std::map<std::string_view, std::uint64_t> levels;

  // Depth first with an explicit stack, so that a long chain of references
  // cannot exhaust the thread's stack and a cycle is seen, not followed.
  struct Frame {
    std::string_view name;
    const std::vector<std::string>* refs;  // null: not a model of the manifest
    std::size_t next = 0;
  };
  std::unordered_set<std::string_view> in_progress;
  std::vector<Frame> stack;
  const auto enter = [&](std::string_view name) {
    auto it = manifest.models.find(name);
    stack.push_back({name, it == manifest.models.end() ? nullptr : &it->second.refs});
    in_progress.insert(name);
  };
  for (const std::string& start : ordered) {
    if (levels.contains(start)) continue;
    enter(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      bool descended = false;
      while (top.refs != nullptr && top.next < top.refs->size()) {
        std::string_view ref = (*top.refs)[top.next];
        if (!run_set.contains(ref) || levels.contains(ref)) {
          ++top.next;
          continue;
        }
        if (in_progress.contains(ref)) return fail("Cycle detected in model dependencies");
        enter(ref);
        descended = true;
        break;
      }
      if (descended) continue;
      std::uint64_t level = 0;
      if (top.refs != nullptr) {
        for (const std::string& ref : *top.refs) {
          auto it = levels.find(ref);
          if (it != levels.end()) level = std::max(level, it->second + 1);
        }
      }
      levels.emplace(top.name, level);
      in_progress.erase(top.name);
      stack.pop_back();
    }
  }

  std::vector<std::vector<std::string>> layers;
  for (const auto& [name, level] : levels) {
    if (layers.size() <= level) layers.resize(level + 1);
    layers[level].emplace_back(name);
  }
  return layers;
}

ModelRunResult run_model(const TarqManifest& manifest, const MacroPatterns& macros,
                         ConnectionPool& pool, ProgressBar& bar, const std::string& name) {
  ModelRunResult result;
  {
    PooledConnection connection = pool.get_connection();
    auto it = manifest.models.find(name);
    if (it == manifest.models.end()) {
      result = failed_result(name, model_not_found_error(name));
    } else {
      try {
        result = materialize_model(manifest, macros, *connection, it->second);
      } catch (const std::exception& e) {
        // An adapter that throws fails its model, not the run.
        result = failed_result(name, Error(e.what()));
      }
    }
    // Escaped before the bar cuts the message to the terminal's width.
    bar.inc_with_message(1, paint(escape_controls(name), Color::BrightWhite));
  }  // the connection goes back here, whatever happened
  return result;
}

namespace {

// Every target schema of the run, each once, on one connection of the pool:
// before any model runs, so that a model never waits for its schema.
Status create_schemas(const RunContext& context, const std::vector<std::string>& ordered) {
  std::set<std::pair<std::string, std::string>> schemas;
  for (const std::string& name : ordered) {
    auto it = context.manifest.models.find(name);
    if (it == context.manifest.models.end()) continue;
    const ModelInfo& model = it->second;
    schemas.emplace(model.database.empty() ? context.default_database : model.database,
                    model.schema.empty() ? context.default_schema : model.schema);
  }
  PooledConnection connection = context.pool->get_connection();
  for (const auto& [database, schema] : schemas) {
    Status created = connection->create_schema(database, schema);
    if (!created) {
      return std::unexpected(
          std::move(created.error())
              .context(fmt::format("Failed to create schema {}.{}", escape_controls(database),
                                   escape_controls(schema))));
    }
  }
  return {};
}

// The models of one layer in parallel, the results in the layer's order,
// while a progress bar on standard error counts them.
std::vector<ModelRunResult> run_layer(const RunContext& context, const MacroPatterns& macros,
                                      const std::vector<std::string>& layer) {
  ProgressBar bar = ProgressBar::on_stderr(layer.size(), kLayerBarTemplate, kLayerBarChars);
  // Never more models at once than connections: a worker would only wait
  // for one.
  std::vector<ModelRunResult> results = parallel_map(
      layer,
      [&](const std::string& name) {
        return run_model(context.manifest, macros, *context.pool, bar, name);
      },
      context.pool->size());
  bar.finish_and_clear();
  return results;
}

// The lines of the run's report between the separators, each printed
// where the run has got to.

void print_layer_sizes(const std::vector<std::vector<std::string>>& layers) {
  std::string sizes;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (i > 0) sizes += ", ";
    sizes += fmt::format("L{}:{}", i + 1, layers[i].size());
  }
  out().write({dim(fmt::format("Organized into {} dependency layers", layers.size())), paint(" "),
               dim(fmt::format("({})", sizes)), paint("\n")});
}

// `done` of `total` models have run before this layer.
void print_layer_heading(std::size_t index, std::size_t size, std::size_t done, std::size_t total) {
  OutputStream& o = out();
  o.write({paint("\n"), paint("Layer", Color::BrightCyan).bold(), paint(" "),
           paint(std::to_string(index + 1), Color::BrightYellow), paint(" "),
           dim(fmt::format("[{}/{}]", done, total)), paint(" "), dim("-"), paint(" "),
           paint(fmt::format("{} models", size), Color::BrightWhite), paint("\n")});
  o.flush();
}

// A line per model, then the layer's counts; `done` of `total` models have
// run with this layer, which started at `started`.
void print_layer_results(const std::vector<ModelRunResult>& results, std::size_t index,
                         std::size_t done, std::size_t total, Clock::time_point started) {
  OutputStream& o = out();
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  for (const ModelRunResult& r : results) {
    if (r.failed) {
      ++failed;
      o.write({paint("✗", Color::Red).bold(), paint(" "), paint(r.model, Color::BrightWhite),
               paint(" - "), paint(r.message, Color::Red).lines(), paint("\n")});
    } else {
      ++succeeded;
      o.write({paint("✓", Color::Green).bold(), paint(" "), paint(r.model, Color::BrightWhite),
               paint(fmt::format(" in {}s ", seconds_text(r.duration))),
               dim(fmt::format("[{} rows]", r.rows)), paint("\n")});
    }
  }
  const Styled counts = failed == 0
                            ? paint(fmt::format("({} ✓)", succeeded), Color::Green)
                            : paint(fmt::format("({} ✓, {} ✗)", succeeded, failed), Color::Yellow);
  o.write(
      {dim(fmt::format("Layer {} completed", index + 1)), paint(" "), counts, paint(" "),
       dim(fmt::format("[{}/{}]", done, total)),
       paint(fmt::format(" in {}s\n", seconds_text(ElapsedTime::between(started, Clock::now()))))
           .own()});
  o.flush();
}

}  // namespace

Result<std::vector<ModelRunResult>> execute_models(const RunContext& context,
                                                   const std::vector<std::string>& ordered) {
  OutputStream& o = out();
  const TarqManifest& manifest = context.manifest;
  o.write(dim("Preparing execution...\n"));

  // Before anything reaches the warehouse: a cycle has no order to run in.
  Result<std::vector<std::vector<std::string>>> layers = dependency_layers(manifest, ordered);
  if (!layers) return std::unexpected(std::move(layers.error()));
  if (Status created = create_schemas(context, ordered); !created) {
    return std::unexpected(std::move(created.error()));
  }

  o.write(paint(fmt::format("Running {} models...\n", ordered.size()), Color::BrightWhite)
              .bold()
              .own());
  // Only a pool that does not exist yet can be sized; a manifest build
  // earlier in the process keeps its size.
  if (context.threads > 0) WorkerPool::set_size(context.threads);
  print_layer_sizes(*layers);

  const MacroPatterns macros(manifest.macros);
  std::size_t done = 0;
  std::vector<ModelRunResult> results;
  for (std::size_t index = 0; index < layers->size(); ++index) {
    const std::vector<std::string>& layer = (*layers)[index];
    const auto started = Clock::now();
    print_layer_heading(index, layer.size(), done, ordered.size());
    std::vector<ModelRunResult> layer_results = run_layer(context, macros, layer);
    done += layer.size();
    print_layer_results(layer_results, index, done, ordered.size(), started);
    for (ModelRunResult& r : layer_results) results.push_back(std::move(r));
  }
  return results;
}

void print_run_summary(const std::vector<ModelRunResult>& results, ElapsedTime total) {
  OutputStream& o = out();
  const std::size_t failed =
      std::count_if(results.begin(), results.end(), [](const auto& r) { return r.failed; });
  o.write({paint("\n"), paint("Run Summary", Color::BrightWhite).bold().underline(), paint("\n")});
  o.write({paint("  "), dim("Total models:"), paint(fmt::format(" {}\n", results.size())).own()});
  o.write({paint("  "), dim("Successful:"), paint(" "),
           paint(std::to_string(results.size() - failed), Color::Green), paint("\n")});
  if (failed > 0) {
    o.write({paint("  "), dim("Errors:"), paint(" "), paint(std::to_string(failed), Color::Red),
             paint("\n")});
  }
  o.write(
      {paint("  "), dim("Total time:"), paint(fmt::format(" {}s\n", seconds_text(total))).own()});
  if (failed > 0) {
    o.write({paint("\n"), paint("Failed models:", Color::Red).bold(), paint("\n")});
    for (const ModelRunResult& r : results) {
      if (!r.failed) continue;
      o.write({paint("  "), paint(r.model, Color::BrightWhite), paint(" - "),
               paint(r.message).lines(), paint("\n")});
    }
  }
  o.flush();
}

}  // namespace vorn
