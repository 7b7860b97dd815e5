/*
 * Runs the one command held in the parsed Cli by visiting its variant with a set of lambdas, one
 * per command type, and visiting again for group commands that hold their own variant. Most
 * manifest-reading commands go through with_fresh_manifest with a lambda over the manifest. Impact
 * obtains a rebuilt manifest itself, so its timing starts after the rebuild. The remaining
 * commands take the project path and load what they need. Each branch returns the handler's Status
 * unchanged.
 */
#include "cli/dispatch.hpp"

#include <chrono>
#include <string_view>
#include <type_traits>

#include "base/exit_release.hpp"
#include "cli/subcommands.hpp"
#include "commands/columns.hpp"
#include "commands/compile.hpp"
#include "commands/impact.hpp"
#include "commands/info.hpp"
#include "commands/lineage.hpp"
#include "commands/list.hpp"
#include "commands/macros.hpp"
#include "commands/manifest_source.hpp"
#include "commands/run.hpp"
#include "commands/schema.hpp"
#include "commands/sources.hpp"
#include "commands/tests.hpp"
#include "manifest/build.hpp"

namespace vorn::cli {

namespace {

// Inherits every lambda's call operator into one overload set, so std::visit picks the lambda that
// matches the active alternative. If any alternative lacks a lambda, the code does not compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

Status dispatch(const Cli& cli) {
  const std::filesystem::path& project = cli.project;
  // Every lambda captures by reference; project and cli outlive the visit because it finishes
  // before dispatch returns.
  return std::visit(
      Overloaded{
          [&](const BuildCmd& cmd) {
            return build_manifest(project, cmd.save, true, print_manifest_stats);
          },
          [&](const LineageCmd& cmd) { return show_lineage(project, cmd); },
          [&](const InfoCmd&) {
            return with_fresh_manifest(project, [](const TarqManifest& m) { return show_info(m); });
          },
          [&](const ListCmd& cmd) {
            return with_fresh_manifest(project,
                                       [&](const TarqManifest& m) { return list_models(cmd, m); });
          },
          [&](const SourcesCmd& cmd) {
            return with_fresh_manifest(project, [&](const TarqManifest& m) {
              return std::visit(
                  Overloaded{
                      [&](const SourcesListCmd& c) { return list_sources(c, m); },
                      [&](const SourcesUsageCmd& c) {
                        return show_source_usage(c.source_table, m);
                      },
                      [&](const SourcesLocateCmd& c) { return locate_source(c.source, m); },
                  },
                  cmd.command);
            });
          },
          [&](const ImpactCmd& cmd) -> Status {
            // The explicit "-> Status" is needed because this lambda returns both std::unexpected
            // and run_impact's result. If the rebuild fails, its error is moved out and returned
            // without running the analysis.
            Result<TarqManifest> built = obtain_manifest(project, ManifestSource::Rebuilt);
            if (!built) return std::unexpected(std::move(built.error()));
            // The guard is bound to the manifest and lives until the lambda returns, which is
            // after run_impact has finished with it.
            const ReleaseAtExit release(*built);
            // The time shown leaves out the rebuild.
            return run_impact(cmd, *built, std::chrono::steady_clock::now());
          },
          [&](const SchemaCmd& cmd) {
            return with_fresh_manifest(project, [&](const TarqManifest& m) {
              return std::visit(
                  Overloaded{
                      [&](const SchemaCheckCmd& c) { return check_schema(c, m); },
                      [&](const SchemaLocateCmd& c) { return locate_schema(c.model, m); },
                  },
                  cmd.command);
            });
          },
          [&](const MacrosCmd& cmd) {
            return with_fresh_manifest(project, [&](const TarqManifest& m) {
              return std::visit(
                  Overloaded{
                      [&](const MacrosListCmd& c) { return list_macros(c, m); },
                      [&](const MacrosUsageCmd& c) { return show_macro_usage(c.macro_name, m); },
                      [&](const MacrosLocateCmd& c) { return locate_macro(c.macro_name, m); },
                  },
                  cmd.command);
            });
          },
          [&](const CompileCmd& cmd) { return compile_model(project, cmd.model); },
          [&](const RunCmd& cmd) {
            // --all runs every model as it stands, on 4 threads unless told.
            const std::vector<std::string> none;
            // Trace: "run a b" passes [a, b], 1 thread and false; "run --all" passes the empty
            // list, 4 threads and true even without --no-deps. "run --all -t 2" passes 2 threads.
            // `none` lives in the lambda, so the reference passed to run_models stays valid.
            return run_models(project, cmd.all ? none : cmd.models, cmd.select,
                              cmd.threads.value_or(cmd.all ? 4 : 1), cmd.dry_run,
                              cmd.all || cmd.no_deps);
          },
          [&](const ColumnsCmd& cmd) { return run_columns(project, cmd); },
          [&](const TestsCmd& cmd) {
            // Every test command receives the project path rather than a manifest, so each one
            // loads its own data.
            return std::visit(
                Overloaded{
                    [&](const TestsCoverageCmd& c) { return show_test_coverage(project, c); },
                    [&](const TestsListCmd& c) { return list_tests(project, c); },
                    [&](const TestsMissingCmd& c) { return find_missing_tests(project, c); },
                    [&](const TestsDependenciesCmd& c) {
                      return show_test_dependencies(project, c.test);
                    },
                    [&](const TestsStatsCmd&) { return show_test_stats(project); },
                },
                cmd.command);
          },
          [&](const SubcommandsCmd&) { return print_subcommands_json(); },
      },
      cli.command);
}

}  // namespace vorn::cli
