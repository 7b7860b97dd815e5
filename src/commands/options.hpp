/*
 * Plain option records, one per command or subcommand. Their member defaults are what a handler
 * sees when a flag is left out. Commands with subcommands hold a std::variant of the subcommand
 * records, so a handler dispatches on the alternative it holds. OptText and OptUnsigned mark
 * options that may be absent altogether, which is distinct from an empty text or a zero.
 */
#pragma once

// The options of each command: one record per command, fields named after
// the argument ids of the command-line declaration. The command line
// (cli/convert) fills them; the handlers of commands/ read them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

using OptText = std::optional<std::string>;
using OptUnsigned = std::optional<std::uint64_t>;

struct BuildCmd {
  // Defaults to saving the built manifest.
  bool save = true;
};
struct LineageCmd {
  std::string model;
  // show_lineage compares this with "json" and "simple"; any other text, including this default,
  // gets the detailed report.
  std::string format = "detailed";
  bool show_content = false;
  // When both upstream_only and downstream_only are set, show_lineage traces both directions, the
  // same as when neither is set.
  bool upstream_only = false;
  bool downstream_only = false;
  bool show_columns = false;
  // show_lineage rejects max_depth together with either per-direction depth; when it is set alone,
  // it replaces both limits.
  OptUnsigned max_depth;
  OptUnsigned upstream_depth;
  OptUnsigned downstream_depth;
  OptText path_filter;
};
struct InfoCmd {};
struct ListCmd {
  OptText filter;
  OptText layer;
  OptText path_filter;
  bool show_stats = false;
};

struct SourcesListCmd {
  OptText filter;
  bool show_tables = false;
  bool show_columns = false;
  bool show_unused = false;
};
struct SourcesUsageCmd {
  std::string source_table;
};
struct SourcesLocateCmd {
  std::string source;
};
using SourcesCommands = std::variant<SourcesListCmd, SourcesUsageCmd, SourcesLocateCmd>;
struct SourcesCmd {
  SourcesCommands command;
};

struct ImpactCmd {
  std::string model;
  bool show_tests = false;
  bool show_criticality = false;
  std::string min_severity = "low";
  OptUnsigned max_depth;
  OptText filter;
  OptText path_filter;
};

struct SchemaCheckCmd {
  OptText model;
  bool show_all = false;
  OptText filter;
  OptText layer;
  OptText path_filter;
};
struct SchemaLocateCmd {
  std::string model;
};
using SchemaCommands = std::variant<SchemaCheckCmd, SchemaLocateCmd>;
struct SchemaCmd {
  SchemaCommands command;
};

struct MacrosListCmd {
  OptText filter;
};
struct MacrosUsageCmd {
  std::string macro_name;
};
struct MacrosLocateCmd {
  std::string macro_name;
};
using MacrosCommands = std::variant<MacrosListCmd, MacrosUsageCmd, MacrosLocateCmd>;
struct MacrosCmd {
  MacrosCommands command;
};

struct CompileCmd {
  std::string model;
};

struct RunCmd {
  std::vector<std::string> models;
  bool all = false;
  OptText select;
  // run_models rejects 0 before loading the manifest.
  OptUnsigned threads;
  bool dry_run = false;
  bool no_deps = false;
};

struct ColumnsArgs {
  std::string column;
  OptText model;
  std::string format = "table";
  OptUnsigned max_depth;
};
// The two columns subcommands share ColumnsArgs; separate empty subclasses give the variant two
// distinct alternatives with the same fields.
struct ColumnsTraceCmd : ColumnsArgs {};
struct ColumnsImpactCmd : ColumnsArgs {};
using ColumnsCommands = std::variant<ColumnsTraceCmd, ColumnsImpactCmd>;
struct ColumnsCmd {
  ColumnsCommands command;
};

struct TestsCoverageCmd {
  bool detailed = false;
  OptText filter;
  OptText layer;
  OptText path_filter;
};
struct TestsListCmd {
  OptText filter;
  OptText model;
  OptText layer;
  OptText path_filter;
  bool sources_only = false;
  OptText test_type;
  std::string format = "table";
};
struct TestsMissingCmd {
  OptText filter;
  OptText model;
  OptText layer;
  OptText path_filter;
};
struct TestsDependenciesCmd {
  std::string test;
};
struct TestsStatsCmd {};
using TestsCommands = std::variant<TestsCoverageCmd, TestsListCmd, TestsMissingCmd,
                                   TestsDependenciesCmd, TestsStatsCmd>;
struct TestsCmd {
  TestsCommands command;
};

}  // namespace vorn
