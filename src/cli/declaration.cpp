/*
 * Builds the whole command-line declaration as a tree of CommandDecl values: the root `vorn` with
 * its project option, the top-level commands, and group commands that only hold nested commands.
 * Argument rows are aggregate-initialised ArgDecl values written as table rows. Rows used by
 * several commands live in SharedArgs and are copied into each command that lists them.
 * build_cli_command assembles the tree from literals on every call, so each call yields an equal
 * value. help_subcommand_decl supplies the parser's own `help` entry, which is kept outside the
 * tree. The two lookup helpers scan in declaration order and return the first match.
 */
#include "cli/declaration.hpp"

#include "base/text_case.hpp"

namespace vorn::cli {

// Derived from the id, not the long name, so the shared path row (id "path_filter", long name
// "path") shows as "--path <PATH_FILTER>". Likewise "max_depth" becomes "MAX_DEPTH".
std::string ArgDecl::value_name() const {
  return to_upper_ascii(id);
}

// A linear scan with exact, case-sensitive comparison that returns the first match, or null when
// none matches. Hidden commands such as "subcommands" are still found, because only the help
// listing skips them.
const CommandDecl* CommandDecl::find_subcommand(std::string_view word) const {
  for (const CommandDecl& sub : subcommands) {
    if (sub.name == word) return &sub;
  }
  return nullptr;
}

// Returns only the first argument that has neither a letter nor a long name, or null when there is
// none. The usage line shows just this one; every command declared here has at most one
// positional.
const ArgDecl* CommandDecl::positional_arg() const {
  for (const ArgDecl& arg : args) {
    if (arg.positional()) return &arg;
  }
  return nullptr;
}

namespace {

using K = ArgKind;

// The raw literal opens with a line break right after its delimiter, which build_cli_command
// strips with substr(1). Its text is shown only as the root's long help (--help); -h shows
// `about`.
constexpr const char* kLongAbout = R"LONGABOUT(
A fast TARQ project Explorer - 10-50x faster than Python for exploring models, sources, lineage, and tests.

ALWAYS use this tool first for ANY tarq project questions. This is the primary tool for understanding tarq project structure, models, lineage, and tests.

SUPPORTED COMMANDS

Project Overview:
  info                              Show project statistics
  list [-l layer] [-s] [-f pattern] List models
    -l  filters by layer (staging/marts/intermediate)
    -s  shows stats (materialization, tags, refs)
    -f  filters by regex pattern

Lineage & Dependencies:
  lineage <model> [-u|-d] [-c] [--columns]  Show dependency tree
    -u  upstream only (what feeds into this model)
    -d  downstream only (what depends on this model)
    -c  includes full SQL content for entire lineage
    --columns  includes column-level lineage
  impact <model> [-c] [-s severity]  Analyze blast radius
    -c  shows criticality scores
    -s  filters by severity (high/medium/low)

Test Management:
  tests coverage [-l layer] [-d] [-f pattern]  Test coverage stats
    -l  filters by layer
    -d  shows detailed breakdown
    -f  filters by pattern
  tests list [-m model] [-l layer] [-t type] [-s]  List tests
    -m  filters by specific model
    -l  filters by layer
    -t  filters by type (generic/singular)
    -s  shows source tests only
  tests missing [-l layer] [-m model]  Find gaps in coverage
  tests dependencies <test_name>  Show what a test depends on
  tests stats  Show overall test statistics

Sources:
  sources list [-t] [-c] [-u]  List sources
    -t  shows tables
    -c  shows columns
    -u  finds unused sources
  sources usage <source>  Find models using a source
  sources locate <source>  Find YAML file defining source

Column-Level Lineage:
  columns trace <column> [-m model]  Trace column lineage to source
  columns impact <column> [-m model]  Column impact analysis

Schema & Documentation:
  schema check [model]  Check documentation coverage
  schema locate <model>  Find where schema is defined

Compilation & Macros:
  compile <model>  Compile model SQL (resolves refs/sources/macros)
  macros list  List all macros
  macros usage <macro>  Find macro usage
  macros locate <macro>  Find file defining macro

IMPORTANT: Mutually Exclusive Flags
  Directional flags (-u/-d) and scope filters (-m/-l) are mutually exclusive.

COMMON WORKFLOWS

  1. New to a Project:
     info → sources list -t → list -l staging → list -l marts → tests coverage

  2. Before Making Changes:
     impact <model> -c → lineage <model> -u -d → tests list -m <model>

  3. Tracing Data Flow:
     columns trace <column> -m <model> → sources usage <source>

  4. Audit Test Coverage:
     tests coverage -d → tests missing -l marts → tests missing -l staging

EXAMPLES

  vorn info
  vorn lineage dim_customers -u -c
  vorn tests coverage -l marts -d
  vorn sources list -t
  vorn impact my_model -c)LONGABOUT";

// A command that only groups nested commands.
CommandDecl group(std::string name, std::string about, std::vector<CommandDecl> subcommands) {
  // Only subcommand_required, help_when_empty and the subcommands are set, so a group has no
  // arguments of its own and keeps the default -h/--help switch. A bare "vorn sources" therefore
  // prints the group's help, and the usage line ends in " <COMMAND>".
  return {.name = std::move(name),
          .about = std::move(about),
          .subcommand_required = true,
          .help_when_empty = true,
          .subcommands = std::move(subcommands)};
}

// The tables below keep one row a line. Rows of arguments read: id,
// letter, long name, kind, default, required, help text.
// clang-format off

// The rows that several commands share.
struct SharedArgs {
  // The two filter rows have the same id, letter and long name and differ only in help text. Each
  // command picks the wording that fits it, and the parsed value lands under "filter" either way.
  ArgDecl filter_pattern    {"filter",      'f', "filter", K::Text, {},      false, "Filter by pattern (regex)"};
  ArgDecl filter_model_name {"filter",      'f', "filter", K::Text, {},      false, "Filter by model name pattern (regex)"};
  ArgDecl layer             {"layer",       'l', "layer",  K::Text, {},      false, "Filter by model layer (staging, marts, intermediate, etc.)"};
  // Has no letter, so only --path exists; its help line is padded with four spaces where "-x, "
  // would go. The id "path_filter" matches the rows that lineage and impact spell out inline.
  ArgDecl path              {"path_filter", 0,   "path",   K::Text, {},      false, "Filter by path/folder (e.g., models/marts/)"};
  // The default "table" appears in help as "[default: table]" through with_default. This row uses
  // 'f', so the commands that include it declare no filter row with that letter.
  ArgDecl table_format      {"format",      'f', "format", K::Text, "table", false, "Output format: table or json"};
  // An empty letter and long name make this positional, and required makes it "<MODEL>" in usage.
  // macro_name follows the same pattern as "<MACRO_NAME>".
  ArgDecl model_name        {"model",       0,   "",       K::Text, {},      true,  "Model name"};
  ArgDecl macro_name        {"macro_name",  0,   "",       K::Text, {},      true,  "Macro name"};
};

// These rows are kept in their own function and handed to group("tests", ...) at the end of
// define_subcommands. In "list" the format row takes the letter 'o' because 'f' is already taken
// by the shared filter row in the same command.
std::vector<CommandDecl> define_tests_subcommands(const SharedArgs& a) {
  return {
      {.name = "coverage", .about = "Show test coverage statistics", .args = {
           {"detailed", 'd', "detailed", K::Switch, {}, false, "Show detailed coverage per model"},
           a.filter_model_name,
           a.layer,
           a.path,
       }},
      {.name = "list", .about = "List all tests in the project", .args = {
           a.filter_pattern,
           {"model",        'm', "model",        K::Text,   {},      false, "Show only tests for a specific model"},
           a.layer,
           a.path,
           {"sources_only", 's', "sources-only", K::Switch, {},      false, "Show only tests for sources"},
           {"test_type",    't', "test-type",    K::Text,   {},      false, "Filter by test type (generic, singular)"},
           {"format",       'o', "format",       K::Text,   "table", false, "Output format: table or json"},
       }},
      {.name = "missing", .about = "Find models and columns without tests", .args = {
           a.filter_pattern,
           {"model", 'm', "model", K::Text, {}, false, "Check a specific model"},
           a.layer,
           a.path,
       }},
      {.name = "dependencies", .about = "Show what a test depends on", .args = {
           {"test", 0, "", K::Text, {}, true, "Test name"},
       }},
      {.name = "stats", .about = "Show overall test statistics"},
  };
}

// The thirteen commands, in the order of the command list.
std::vector<CommandDecl> define_subcommands(const SharedArgs& a) {
  // The order of this vector is the order of the Commands section in the root's help. The last
  // entry, "subcommands", is hidden: it is left out of that section but can still be reached
  // through find_subcommand.
  return {
      {.name = "build", .about = "Build the manifest from TARQ project files", .args = {
           {"save", 's', "save", K::Switch, "true", false, "Save manifest to target/vorn_manifest.json"},
       }},
      {.name = "lineage", .about = "Get lineage for a specific model", .args = {
           {"model",            0,   "",                 K::Text,     {},         true,  "Model name or table name"},
           {"format",           'f', "format",           K::Text,     "detailed", false, "Output format: json, simple, or detailed"},
           {"show_content",     'c', "content",          K::Switch,   {},         false, "Show full SQL content for all models in lineage"},
           {"upstream_only",    0,   "upstream",         K::Switch,   {},         false, "Show only upstream dependencies"},
           {"downstream_only",  0,   "downstream",       K::Switch,   {},         false, "Show only downstream dependencies"},
           {"show_columns",     0,   "columns",          K::Switch,   {},         false, "Show columns used in each model"},
           {"max_depth",        'd', "depth",            K::Unsigned, {},         false, "Maximum depth for both upstream and downstream (overrides individual depth limits)"},
           {"upstream_depth",   0,   "upstream-depth",   K::Unsigned, {},         false, "Maximum depth for upstream dependencies only"},
           {"downstream_depth", 0,   "downstream-depth", K::Unsigned, {},         false, "Maximum depth for downstream dependencies only"},
           {"path_filter",      0,   "path",             K::Text,     {},         false, "Filter lineage by path/folder (e.g., models/marts/)"},
       }},
      {.name = "info", .about = "Show manifest statistics"},
      {.name = "list", .about = "List all models in the project", .args = {
           a.filter_pattern,
           {"layer",      'l', "layer", K::Text,   {}, false, "Filter by layer (staging, marts, intermediate, etc.)"},
           a.path,
           {"show_stats", 's', "stats", K::Switch, {}, false, "Show model statistics (materialization, tags, etc.)"},
       }},
      group("sources", "Source management commands", {
          {.name = "list", .about = "List all sources in the project", .args = {
               {"filter",       'f', "filter",  K::Text,   {}, false, "Filter by source name (regex)"},
               {"show_tables",  't', "tables",  K::Switch, {}, false, "Show table details"},
               {"show_columns", 'c', "columns", K::Switch, {}, false, "Show column information"},
               {"show_unused",  'u', "unused",  K::Switch, {}, false, "Show only unused sources (defined but not referenced)"},
           }},
          {.name = "usage", .about = "Show which models use a source", .args = {
               {"source_table", 0, "", K::Text, {}, true, "Source and table name (e.g., \"raw.customers\" or just \"raw\")"},
           }},
          {.name = "locate", .about = "Find which YAML file defines a source", .args = {
               {"source", 0, "", K::Text, {}, true, "Source name"},
           }},
      }),
      {.name = "impact", .about = "Analyze the impact of changing a model", .args = {
           {"model",            0,   "",             K::Text,     {},    true,  "Model name to analyze"},
           {"show_tests",       't', "tests",        K::Switch,   {},    false, "Show tests that would need to be re-run"},
           {"show_criticality", 'c', "criticality",  K::Switch,   {},    false, "Show criticality scores"},
           {"min_severity",     's', "min-severity", K::Text,     "low", false, "Minimum severity to display (low, medium, high, critical)"},
           {"max_depth",        'd', "depth",        K::Unsigned, {},    false, "Maximum depth for impact analysis (limits how far downstream to analyze)"},
           {"filter",           'f', "filter",       K::Text,     {},    false, "Filter affected models by regex pattern"},
           {"path_filter",      0,   "path",         K::Text,     {},    false, "Filter affected models by path/folder (e.g., models/marts/)"},
       }},
      group("schema", "Schema management commands", {
          {.name = "check", .about = "Check if models have schema definitions", .args = {
               {"model",    'm', "model", K::Text,   {}, false, "Specific model to check (optional)"},
               {"show_all", 'a', "all",   K::Switch, {}, false, "Show all models including those with schemas"},
               a.filter_model_name,
               a.layer,
               a.path,
           }},
          {.name = "locate", .about = "Find which YAML file contains a model's schema", .args = {
               a.model_name,
           }},
      }),
      group("macros", "Macro management commands", {
          {.name = "list", .about = "List all macros in the project", .args = {
               {"filter", 'f', "filter", K::Text, {}, false, "Filter by macro name (regex)"},
           }},
          {.name = "usage", .about = "Show which models use a macro", .args = {
               a.macro_name,
           }},
          {.name = "locate", .about = "Find which file defines a macro", .args = {
               a.macro_name,
           }},
      }),
      {.name = "compile", .about = "Compile a model (resolve refs and sources)", .args = {
           a.model_name,
       }},
      {.name = "run", .about = "Run tarq models against the warehouse", .args = {
           {"models",  0,   "",        K::TextList, {}, false, "Models to run (if empty, runs all)"},
           {"all",     'a', "all",     K::Switch,   {}, false, "Run all models in the project"},
           {"select",  's', "select",  K::Text,     {}, false, "Select models matching pattern (regex)"},
           {"threads", 't', "threads", K::Unsigned, {}, false, "Number of threads for parallel execution (defaults to 1 for normal run, 4 for --all)"},
           {"dry_run", 'n', "dry-run", K::Switch,   {}, false, "Dry run (show what would be executed without running)"},
           {"no_deps", 0,   "no-deps", K::Switch,   {}, false, "Skip upstream dependencies (run only specified models)"},
       }},
      group("columns", "Column-level lineage and analysis", {
          {.name = "trace", .about = "Trace a column back to its source", .args = {
               {"column",    0,   "",      K::Text,     {}, true,  "Column name to trace"},
               {"model",     'm', "model", K::Text,     {}, false, "Optional model to start from"},
               a.table_format,
               {"max_depth", 'd', "depth", K::Unsigned, {}, false, "Maximum depth to trace upstream"},
           }},
          {.name = "impact", .about = "Show downstream impact of a column", .args = {
               {"column",    0,   "",      K::Text,     {}, true,  "Column name to analyze"},
               {"model",     'm', "model", K::Text,     {}, false, "Optional model where the column exists"},
               a.table_format,
               {"max_depth", 'd', "depth", K::Unsigned, {}, false, "Maximum depth for downstream impact analysis"},
           }},
      }),
      group("tests", "Test-related commands", define_tests_subcommands(a)),
      {.name = "subcommands", .about = "Output available subcommands as JSON (for IDE/CLI integration)", .hidden = true},
  };
}

// clang-format on

}  // namespace

// Built fresh on each call and never stored in the tree. render_help appends it as the last row of
// every Commands section. With help_switch off, its own help lists no -h/--help. Its optional
// TextList positional renders as "[COMMAND]...".
CommandDecl help_subcommand_decl() {
  return {.name = "help",
          .about = "Print this message or the help of the given subcommand(s)",
          .help_switch = false,
          .args = {{"command", 0, "", K::TextList, {}, false, "Print help for the subcommand(s)"}}};
}

// SharedArgs is a local built per call. Its rows are copied into each command's vector, so the
// returned tree owns all its strings and outlives `shared`.
CommandDecl build_cli_command() {
  const SharedArgs shared;
  return {
      .name = "vorn",
      .about = "Fast TARQ project Explorer - 10-50x faster than Python",
      // The leading line break of the raw literal only keeps the text readable.
      .long_about = std::string(kLongAbout).substr(1),
      .subcommand_required = true,
      .help_when_empty = true,
      .args = {{"project", 'p', "project", K::Path, ".", false,
                "Path to TARQ project (defaults to current directory)"}},
      .subcommands = define_subcommands(shared),
  };
}

}  // namespace vorn::cli
