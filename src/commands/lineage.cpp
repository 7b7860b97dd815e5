#include "commands/lineage.hpp"

#include <chrono>
#include <iterator>

#include "base/escape.hpp"
#include "base/exit_release.hpp"
#include "base/output.hpp"
#include "base/text_case.hpp"
#include "commands/manifest_source.hpp"
#include "commands/report.hpp"
#include "lineage/detailed_report.hpp"
#include "lineage/document.hpp"
#include "lineage/layers.hpp"
#include "lineage/simple_list.hpp"
#include "lineage/trace.hpp"

namespace vorn {

namespace {

// The model a warehouse table name stands for: the part after the last "."
// of what was typed, matched exactly against model names, else against each
// model's alias or name ignoring ASCII case (the first model in name order
// that qualifies wins).
Result<std::string> model_for_table(const TarqManifest& manifest, std::string_view typed) {
  std::size_t dot = typed.rfind('.');
  std::string_view table = dot == std::string_view::npos ? typed : typed.substr(dot + 1);
  if (manifest.models.contains(table)) return std::string(table);
  for (const auto& [name, model] : manifest.models) {
    auto alias = model.config.find("alias");
    if (alias != model.config.end()) {
      const std::string* text = alias->second.as_string();
      if (text != nullptr && equals_ignoring_ascii_case(*text, table)) return name;
    }
    if (equals_ignoring_ascii_case(name, table)) return name;
  }
  return fail("No model found for table: {}. Try using the model name instead.",
              escape_controls(typed));
}

// Keeps the models whose path passes the `--path` test.
void keep_paths(NameMap<LineageModel>& models, std::string_view filter) {
  std::erase_if(models,
                [&](const auto& entry) { return !path_matches(entry.second.path, filter); });
}

}  // namespace

Status show_lineage(const std::filesystem::path& project, const LineageCmd& options) {
  if (options.max_depth && (options.upstream_depth || options.downstream_depth)) {
    return fail(
        "Cannot use --depth with --upstream-depth or --downstream-depth. Use either --depth for "
        "both directions or separate depth limits.");
  }
  Result<TarqManifest> built = obtain_manifest(project, ManifestSource::Rebuilt);
  if (!built) return std::unexpected(std::move(built.error()));
  const ReleaseAtExit release(*built);
  const TarqManifest& manifest = *built;

  // The reported time leaves out the rebuild.
  const auto started = std::chrono::steady_clock::now();

  const bool json = options.format == "json";
  const bool simple = options.format == "simple";
  const TraceOptions trace_options{
      .upstream = options.upstream_only || !options.downstream_only,
      .downstream = options.downstream_only || !options.upstream_only,
      // The simple list prints no columns.
      .show_columns = options.show_columns && !simple,
      .upstream_limit = options.max_depth ? options.max_depth : options.upstream_depth,
      .downstream_limit = options.max_depth ? options.max_depth : options.downstream_depth,
  };

  // The name the reports trace: as typed, or the model its table name
  // stands for.
  std::string traced = options.model;
  DependencyMaps maps = build_dependency_maps(manifest);
  Result<LineageResult> result = trace_lineage(manifest, maps, traced, trace_options);
  if (!result) {
    Result<std::string> chosen = model_for_table(manifest, options.model);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    traced = std::move(*chosen);
    result = trace_lineage(manifest, maps, traced, trace_options);
    if (!result) return std::unexpected(std::move(result.error()));
  }

  // Only the detailed report lists the trace's model maps: the document
  // takes its layers from walks of its own, and the simple list is not
  // narrowed by path.
  if (options.path_filter && !json && !simple) {
    keep_paths(result->upstream_models, *options.path_filter);
    keep_paths(result->downstream_models, *options.path_filter);
  }

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  OutputStream& o = out();
  if (json) {
    LineageDocument document =
        build_lineage_document(manifest, *result, options.show_content, options.show_columns);
    std::string text = write_lineage_document_json(document);
    text += '\n';
    o.write(std::string_view(text));
    return {};
  }
  if (simple) {
    print_simple_lineage(build_simple_lineage(maps, *result, traced));
  } else {
    print_detailed_lineage(*result, options.show_content, options.show_columns);
  }
  o.print("\nLineage traced in {:.3f}s\n", elapsed.count());
  return {};
}

}  // namespace vorn
