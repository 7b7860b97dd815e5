// The parse result as the `Cli` record. A good parse of the same declaration
// always converts; the errors below guard against the two drifting apart.

#include "cli/parser.hpp"

namespace vorn::cli {

namespace {

Result<std::string> text(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) {
    return fail("the following required argument was not provided: {}", id);
  }
  return v->front();
}

OptText opt_text(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) return std::nullopt;
  return v->front();
}

bool flag(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  return v != nullptr && !v->empty() && v->front() == "true";
}

Result<OptUnsigned> opt_unsigned(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) return OptUnsigned{};
  Result<std::uint64_t> n = parse_unsigned(v->front());
  if (!n) return fail("invalid value '{}' for '{}': {}", v->front(), id, n.error().message());
  return OptUnsigned{*n};
}

std::vector<std::string> list(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  return v == nullptr ? std::vector<std::string>{} : *v;
}

// The nested matches of a group, or the error for a group without one.
Result<const ArgMatches*> nested(const ArgMatches& m) {
  if (m.subcommand == nullptr) return fail("a subcommand is required but one was not provided");
  return m.subcommand.get();
}

std::unexpected<Error> unknown_command(std::string_view name) {
  return fail("the subcommand '{}' wasn't recognized", name);
}

// Unwraps a result inside a function that returns a result.
#define VORN_TRY(var, expr)                                        \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

Result<SourcesCommands> sources_command(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "list") {
    return SourcesListCmd{opt_text(*m, "filter"), flag(*m, "show_tables"), flag(*m, "show_columns"),
                          flag(*m, "show_unused")};
  }
  if (name == "usage") {
    VORN_TRY(source_table, text(*m, "source_table"));
    return SourcesUsageCmd{source_table};
  }
  if (name == "locate") {
    VORN_TRY(source, text(*m, "source"));
    return SourcesLocateCmd{source};
  }
  return unknown_command(name);
}

Result<SchemaCommands> schema_command(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "check") {
    return SchemaCheckCmd{opt_text(*m, "model"), flag(*m, "show_all"), opt_text(*m, "filter"),
                          opt_text(*m, "layer"), opt_text(*m, "path_filter")};
  }
  if (name == "locate") {
    VORN_TRY(model, text(*m, "model"));
    return SchemaLocateCmd{model};
  }
  return unknown_command(name);
}

Result<ColumnsArgs> columns_args(const ArgMatches& m) {
  VORN_TRY(column, text(m, "column"));
  VORN_TRY(format, text(m, "format"));
  VORN_TRY(max_depth, opt_unsigned(m, "max_depth"));
  return ColumnsArgs{column, opt_text(m, "model"), format, max_depth};
}

}  // namespace

Result<MacrosCommands> macros_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "list") return MacrosListCmd{opt_text(*m, "filter")};
  if (name == "usage" || name == "locate") {
    VORN_TRY(macro_name, text(*m, "macro_name"));
    if (name == "usage") return MacrosUsageCmd{macro_name};
    return MacrosLocateCmd{macro_name};
  }
  return unknown_command(name);
}

Result<ColumnsCommands> columns_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "trace" || name == "impact") {
    VORN_TRY(args, columns_args(*m));
    if (name == "trace") return ColumnsTraceCmd{args};
    return ColumnsImpactCmd{args};
  }
  return unknown_command(name);
}

Result<TestsCommands> tests_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "coverage") {
    return TestsCoverageCmd{flag(*m, "detailed"), opt_text(*m, "filter"), opt_text(*m, "layer"),
                            opt_text(*m, "path_filter")};
  }
  if (name == "list") {
    VORN_TRY(format, text(*m, "format"));
    return TestsListCmd{opt_text(*m, "filter"),
                        opt_text(*m, "model"),
                        opt_text(*m, "layer"),
                        opt_text(*m, "path_filter"),
                        flag(*m, "sources_only"),
                        opt_text(*m, "test_type"),
                        format};
  }
  if (name == "missing") {
    return TestsMissingCmd{opt_text(*m, "filter"), opt_text(*m, "model"), opt_text(*m, "layer"),
                           opt_text(*m, "path_filter")};
  }
  if (name == "dependencies") {
    VORN_TRY(test, text(*m, "test"));
    return TestsDependenciesCmd{test};
  }
  if (name == "stats") return TestsStatsCmd{};
  return unknown_command(name);
}

Result<Cli> cli_from_matches(const ArgMatches& top) {
  Cli cli;
  VORN_TRY(project, text(top, "project"));
  cli.project = project;
  VORN_TRY(m, nested(top));
  const std::string& name = top.subcommand_name;

  if (name == "build") {
    cli.command = BuildCmd{flag(*m, "save")};
  } else if (name == "lineage") {
    VORN_TRY(model, text(*m, "model"));
    VORN_TRY(format, text(*m, "format"));
    VORN_TRY(max_depth, opt_unsigned(*m, "max_depth"));
    VORN_TRY(upstream_depth, opt_unsigned(*m, "upstream_depth"));
    VORN_TRY(downstream_depth, opt_unsigned(*m, "downstream_depth"));
    cli.command = LineageCmd{model,
                             format,
                             flag(*m, "show_content"),
                             flag(*m, "upstream_only"),
                             flag(*m, "downstream_only"),
                             flag(*m, "show_columns"),
                             max_depth,
                             upstream_depth,
                             downstream_depth,
                             opt_text(*m, "path_filter")};
  } else if (name == "info") {
    cli.command = InfoCmd{};
  } else if (name == "list") {
    cli.command = ListCmd{opt_text(*m, "filter"), opt_text(*m, "layer"),
                          opt_text(*m, "path_filter"), flag(*m, "show_stats")};
  } else if (name == "sources") {
    VORN_TRY(sub, sources_command(*m));
    cli.command = SourcesCmd{std::move(sub)};
  } else if (name == "impact") {
    VORN_TRY(model, text(*m, "model"));
    VORN_TRY(min_severity, text(*m, "min_severity"));
    VORN_TRY(max_depth, opt_unsigned(*m, "max_depth"));
    cli.command =
        ImpactCmd{model,     flag(*m, "show_tests"), flag(*m, "show_criticality"), min_severity,
                  max_depth, opt_text(*m, "filter"), opt_text(*m, "path_filter")};
  } else if (name == "schema") {
    VORN_TRY(sub, schema_command(*m));
    cli.command = SchemaCmd{std::move(sub)};
  } else if (name == "macros") {
    VORN_TRY(sub, macros_command_from_matches(*m));
    cli.command = MacrosCmd{std::move(sub)};
  } else if (name == "compile") {
    VORN_TRY(model, text(*m, "model"));
    cli.command = CompileCmd{model};
  } else if (name == "run") {
    VORN_TRY(threads, opt_unsigned(*m, "threads"));
    cli.command = RunCmd{list(*m, "models"),  flag(*m, "all"),    opt_text(*m, "select"), threads,
                         flag(*m, "dry_run"), flag(*m, "no_deps")};
  } else if (name == "columns") {
    VORN_TRY(sub, columns_command_from_matches(*m));
    cli.command = ColumnsCmd{std::move(sub)};
  } else if (name == "tests") {
    VORN_TRY(sub, tests_command_from_matches(*m));
    cli.command = TestsCmd{std::move(sub)};
  } else if (name == "subcommands") {
    cli.command = SubcommandsCmd{};
  } else {
    return unknown_command(name);
  }
  return cli;
}

}  // namespace vorn::cli
