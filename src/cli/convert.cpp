// The parse result as the `Cli` record. A good parse of the same declaration
// always converts; the errors below guard against the two drifting apart.

#include "cli/parser.hpp"

namespace vorn::cli {

namespace {

// Reads a required value: a missing id and an id with no values both fail with a message naming
// the id, and only the first value counts when several were given.
Result<std::string> text(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) {
    return fail("the following required argument was not provided: {}", id);
  }
  return v->front();
}

// The optional form of `text`: nullopt when the id is absent or has no values, otherwise the first
// value.
OptText opt_text(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) return std::nullopt;
  return v->front();
}

// A flag is set only when its first value is exactly "true"; an absent id, an empty list, "false"
// or any other text all give false.
bool flag(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  return v != nullptr && !v->empty() && v->front() == "true";
}

// An absent option gives an empty OptUnsigned and is no error; a present one must pass
// parse_unsigned. For example a threads value of "abc" fails as "invalid value 'abc' for
// 'threads': " followed by the parser's own message.
Result<OptUnsigned> opt_unsigned(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  if (v == nullptr || v->empty()) return OptUnsigned{};
  Result<std::uint64_t> n = parse_unsigned(v->front());
  if (!n) return fail("invalid value '{}' for '{}': {}", v->front(), id, n.error().message());
  return OptUnsigned{*n};
}

// Copies every value given for the id, in order; an absent id gives an empty list, not an error.
std::vector<std::string> list(const ArgMatches& m, std::string_view id) {
  const std::vector<std::string>* v = m.find(id);
  return v == nullptr ? std::vector<std::string>{} : *v;
}

// The nested matches of a group, or the error for a group without one.
Result<const ArgMatches*> nested(const ArgMatches& m) {
  if (m.subcommand == nullptr) return fail("a subcommand is required but one was not provided");
  return m.subcommand.get();
}

// Returned straight from any of the Result functions here, since an unexpected Error converts to
// each of them.
std::unexpected<Error> unknown_command(std::string_view name) {
  return fail("the subcommand '{}' wasn't recognized", name);
}

// Unwraps a result inside a function that returns a result.
#define VORN_TRY(var, expr)                                        \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// The subcommand's name is read from `group`, but its options come from the nested matches `m`;
// reading them from `group` would find none.
Result<SourcesCommands> sources_command(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "list") {
    return SourcesListCmd{.filter = opt_text(*m, "filter"),
                          .show_tables = flag(*m, "show_tables"),
                          .show_columns = flag(*m, "show_columns"),
                          .show_unused = flag(*m, "show_unused")};
  }
  // `usage` and `locate` each need one required value; when it is missing the error names its id
  // rather than the subcommand.
  if (name == "usage") {
    VORN_TRY(source_table, text(*m, "source_table"));
    return SourcesUsageCmd{.source_table = source_table};
  }
  if (name == "locate") {
    VORN_TRY(source, text(*m, "source"));
    return SourcesLocateCmd{.source = source};
  }
  return unknown_command(name);
}

// Built the same way as sources_command: the name selects the variant and every option is read
// from the nested matches.
Result<SchemaCommands> schema_command(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "check") {
    return SchemaCheckCmd{.model = opt_text(*m, "model"),
                          .show_all = flag(*m, "show_all"),
                          .filter = opt_text(*m, "filter"),
                          .layer = opt_text(*m, "layer"),
                          .path_filter = opt_text(*m, "path_filter")};
  }
  if (name == "locate") {
    VORN_TRY(model, text(*m, "model"));
    return SchemaLocateCmd{.model = model};
  }
  return unknown_command(name);
}

// Checked in order column, format, max_depth, so when several are bad only the first is reported.
Result<ColumnsArgs> columns_args(const ArgMatches& m) {
  VORN_TRY(column, text(m, "column"));
  VORN_TRY(format, text(m, "format"));
  VORN_TRY(max_depth, opt_unsigned(m, "max_depth"));
  return ColumnsArgs{
      .column = column, .model = opt_text(m, "model"), .format = format, .max_depth = max_depth};
}

}  // namespace

// Handles the `macros` group the same way as the two helpers above.
Result<MacrosCommands> macros_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "list") return MacrosListCmd{.filter = opt_text(*m, "filter")};
  // `usage` and `locate` take the same required macro_name, so it is read and checked once before
  // the two are told apart.
  if (name == "usage" || name == "locate") {
    VORN_TRY(macro_name, text(*m, "macro_name"));
    if (name == "usage") return MacrosUsageCmd{.macro_name = macro_name};
    return MacrosLocateCmd{.macro_name = macro_name};
  }
  return unknown_command(name);
}

Result<ColumnsCommands> columns_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  // `trace` and `impact` take identical options, so both go through columns_args and differ only
  // in the wrapper type.
  if (name == "trace" || name == "impact") {
    VORN_TRY(args, columns_args(*m));
    if (name == "trace") return ColumnsTraceCmd{args};
    return ColumnsImpactCmd{args};
  }
  return unknown_command(name);
}

// Handles the `tests` group the same way as the other groups.
Result<TestsCommands> tests_command_from_matches(const ArgMatches& group) {
  VORN_TRY(m, nested(group));
  const std::string& name = group.subcommand_name;
  if (name == "coverage") {
    return TestsCoverageCmd{.detailed = flag(*m, "detailed"),
                            .filter = opt_text(*m, "filter"),
                            .layer = opt_text(*m, "layer"),
                            .path_filter = opt_text(*m, "path_filter")};
  }
  if (name == "list") {
    // format is read before the record is built because a designated initializer cannot return an
    // error; the optional filters need no such step.
    VORN_TRY(format, text(*m, "format"));
    return TestsListCmd{.filter = opt_text(*m, "filter"),
                        .model = opt_text(*m, "model"),
                        .layer = opt_text(*m, "layer"),
                        .path_filter = opt_text(*m, "path_filter"),
                        .sources_only = flag(*m, "sources_only"),
                        .test_type = opt_text(*m, "test_type"),
                        .format = format};
  }
  if (name == "missing") {
    return TestsMissingCmd{.filter = opt_text(*m, "filter"),
                           .model = opt_text(*m, "model"),
                           .layer = opt_text(*m, "layer"),
                           .path_filter = opt_text(*m, "path_filter")};
  }
  if (name == "dependencies") {
    VORN_TRY(test, text(*m, "test"));
    return TestsDependenciesCmd{.test = test};
  }
  // stats has no options, so its nested matches are checked to exist but are not read.
  if (name == "stats") return TestsStatsCmd{};
  return unknown_command(name);
}

// Builds the whole record or nothing: each VORN_TRY returns the first error found, leaving the
// partly filled `cli` behind.
Result<Cli> cli_from_matches(const ArgMatches& top) {
  Cli cli;
  // The project comes from the top-level matches, not from the command's, and its absence is an
  // error like that of any required value.
  VORN_TRY(project, text(top, "project"));
  cli.project = project;
  // A command line without a command fails here, before any name is compared.
  VORN_TRY(m, nested(top));
  const std::string& name = top.subcommand_name;

  if (name == "build") {
    cli.command = BuildCmd{.save = flag(*m, "save")};
  } else if (name == "lineage") {
    VORN_TRY(model, text(*m, "model"));
    VORN_TRY(format, text(*m, "format"));
    // The three depths are parsed in this order, so with both max_depth and upstream_depth invalid
    // only max_depth's error is reported.
    VORN_TRY(max_depth, opt_unsigned(*m, "max_depth"));
    VORN_TRY(upstream_depth, opt_unsigned(*m, "upstream_depth"));
    VORN_TRY(downstream_depth, opt_unsigned(*m, "downstream_depth"));
    cli.command = LineageCmd{.model = model,
                             .format = format,
                             .show_content = flag(*m, "show_content"),
                             .upstream_only = flag(*m, "upstream_only"),
                             .downstream_only = flag(*m, "downstream_only"),
                             .show_columns = flag(*m, "show_columns"),
                             .max_depth = max_depth,
                             .upstream_depth = upstream_depth,
                             .downstream_depth = downstream_depth,
                             .path_filter = opt_text(*m, "path_filter")};
  } else if (name == "info") {
    cli.command = InfoCmd{};
  } else if (name == "list") {
    cli.command = ListCmd{.filter = opt_text(*m, "filter"),
                          .layer = opt_text(*m, "layer"),
                          .path_filter = opt_text(*m, "path_filter"),
                          .show_stats = flag(*m, "show_stats")};
  } else if (name == "sources") {
    // Group commands delegate to their helper, which reads the second level of nesting and returns
    // that level's own errors.
    VORN_TRY(sub, sources_command(*m));
    cli.command = SourcesCmd{.command = std::move(sub)};
  } else if (name == "impact") {
    VORN_TRY(model, text(*m, "model"));
    VORN_TRY(min_severity, text(*m, "min_severity"));
    VORN_TRY(max_depth, opt_unsigned(*m, "max_depth"));
    cli.command = ImpactCmd{.model = model,
                            .show_tests = flag(*m, "show_tests"),
                            .show_criticality = flag(*m, "show_criticality"),
                            .min_severity = min_severity,
                            .max_depth = max_depth,
                            .filter = opt_text(*m, "filter"),
                            .path_filter = opt_text(*m, "path_filter")};
  } else if (name == "schema") {
    VORN_TRY(sub, schema_command(*m));
    cli.command = SchemaCmd{.command = std::move(sub)};
  } else if (name == "macros") {
    VORN_TRY(sub, macros_command_from_matches(*m));
    cli.command = MacrosCmd{.command = std::move(sub)};
  } else if (name == "compile") {
    VORN_TRY(model, text(*m, "model"));
    cli.command = CompileCmd{.model = model};
  } else if (name == "run") {
    // threads is the only value here that can fail, so it is parsed first; models may come out as
    // an empty list.
    VORN_TRY(threads, opt_unsigned(*m, "threads"));
    cli.command = RunCmd{.models = list(*m, "models"),
                         .all = flag(*m, "all"),
                         .select = opt_text(*m, "select"),
                         .threads = threads,
                         .dry_run = flag(*m, "dry_run"),
                         .no_deps = flag(*m, "no_deps")};
  } else if (name == "columns") {
    VORN_TRY(sub, columns_command_from_matches(*m));
    cli.command = ColumnsCmd{.command = std::move(sub)};
  } else if (name == "tests") {
    VORN_TRY(sub, tests_command_from_matches(*m));
    cli.command = TestsCmd{.command = std::move(sub)};
  } else if (name == "subcommands") {
    // The hidden command carries no options, and its nested matches are not read.
    cli.command = SubcommandsCmd{};
  } else {
    // Any name with no branch above ends here, including a declared command that has no conversion
    // yet.
    return unknown_command(name);
  }
  return cli;
}

}  // namespace vorn::cli
