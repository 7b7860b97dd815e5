/*
 * Tests for the command-line parser, which turns an argument vector into a ParseResult holding a
 * Cli, a UsageError or a HelpRequest. The helpers words, run, cli_of, error_of and help_of wrap
 * parse so that each test only states the line and the expected outcome. The tests cover accepted
 * lines, which option fills which record field, the exact first line of each usage error, unsigned
 * number parsing, spelling tips, help pages and their stream, colour, and the errors of
 * cli_from_matches. The declaration table from build_cli_command is also checked directly for
 * properties the parser relies on.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "cli/declaration.hpp"

namespace vorn::cli {
namespace {

// Splits on whitespace and puts "vorn" first as the program name. A whitespace split can never
// produce an empty word, so the token '' stands for one: "list --filter ''" becomes {"vorn",
// "list", "--filter", ""}.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> args = {"vorn"};
  std::istringstream in(line);
  for (std::string w; in >> w;) args.push_back(w == "''" ? "" : w);
  return args;
}

// Colour defaults to off, so expected texts in these tests contain no escape sequences unless a
// test asks for colour.
ParseResult run(const std::vector<std::string>& args, bool color = false) {
  return parse(args, color);
}

// A line that fails to parse is reported with the full usage or help text. A placeholder Cli is
// still returned so the caller always gets a value to check.
Cli cli_of(const std::string& line) {
  ParseResult r = run(words(line));
  if (auto* e = std::get_if<UsageError>(&r)) ADD_FAILURE() << line << "\n" << e->text;
  if (auto* h = std::get_if<HelpRequest>(&r)) ADD_FAILURE() << line << "\n" << h->text;
  if (!std::holds_alternative<Cli>(r)) return Cli{".", InfoCmd{}};
  return std::get<Cli>(r);
}

// Returns the whole usage error text. Any other result is recorded as a failure and yields an
// empty string, so the caller's comparisons fail as well.
std::string error_of(const std::vector<std::string>& args) {
  ParseResult r = run(args);
  if (auto* e = std::get_if<UsageError>(&r)) return e->text;
  ADD_FAILURE() << "no usage error for: " << ::testing::PrintToString(args);
  return {};
}

// std::get throws std::bad_variant_access when the parsed command is a different alternative, so a
// line that parses to the wrong command cannot pass its check.
template <typename T>
const T& as(const Cli& cli) {
  return std::get<T>(cli.command);
}

// Each case is parsed through cli_of and checked by its own lambda; SCOPED_TRACE labels any
// failure with the line. The cases also pin defaults: build saves without --save, lineage format
// is "detailed", impact min_severity is "low", columns trace format is "table".
TEST(Parser, AcceptedCommandLines) {
  struct Case {
    std::string line;
    std::function<void(const Cli&)> check;
  };
  // For tests list, -f is the filter and -o the format, so "-f json" leaves format at "table". The
  // "-d +3" case accepts a leading plus sign. 18446744073709551615 is UINT64_MAX and still parses.
  const std::vector<Case> cases = {
      {"info", [](const Cli& c) { EXPECT_EQ(c.project, "."); }},
      {"-p ../proj list", [](const Cli& c) { EXPECT_EQ(c.project, "../proj"); }},
      {"--project=../proj info", [](const Cli& c) { EXPECT_EQ(c.project, "../proj"); }},
      {"-p../proj info", [](const Cli& c) { EXPECT_EQ(c.project, "../proj"); }},
      {"build", [](const Cli& c) { EXPECT_TRUE(as<BuildCmd>(c).save); }},
      {"build --save", [](const Cli& c) { EXPECT_TRUE(as<BuildCmd>(c).save); }},
      {"lineage orders",
       [](const Cli& c) {
         const auto& l = as<LineageCmd>(c);
         EXPECT_EQ(l.model, "orders");
         EXPECT_EQ(l.format, "detailed");
         EXPECT_FALSE(l.show_content || l.upstream_only || l.downstream_only || l.show_columns);
         EXPECT_FALSE(l.max_depth || l.upstream_depth || l.downstream_depth || l.path_filter);
       }},
      // No relations between arguments: every combination parses.
      {"lineage --upstream orders --downstream -d +3 --upstream-depth 18446744073709551615 -c",
       [](const Cli& c) {
         const auto& l = as<LineageCmd>(c);
         EXPECT_EQ(l.model, "orders");
         EXPECT_TRUE(l.upstream_only && l.downstream_only && l.show_content);
         EXPECT_EQ(l.max_depth, 3u);
         EXPECT_EQ(l.upstream_depth, UINT64_MAX);
       }},
      {"lineage orders --format xml",
       [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).format, "xml"); }},
      {"lineage orders --format=json",
       [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).format, "json"); }},
      {"lineage orders -fjson", [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).format, "json"); }},
      // With the letter form the value is everything after the letter.
      {"lineage orders -f=json",
       [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).format, "=json"); }},
      {"lineage orders -d0", [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).max_depth, 0u); }},
      // After "--" every word is positional, even one that looks like an option.
      {"lineage -- -orders", [](const Cli& c) { EXPECT_EQ(as<LineageCmd>(c).model, "-orders"); }},
      {"list --filter=-x", [](const Cli& c) { EXPECT_EQ(as<ListCmd>(c).filter, "-x"); }},
      {"list -f-x", [](const Cli& c) { EXPECT_EQ(as<ListCmd>(c).filter, "-x"); }},
      {"list --filter ''", [](const Cli& c) { EXPECT_EQ(as<ListCmd>(c).filter, ""); }},
      {"list -sl marts",
       [](const Cli& c) {
         EXPECT_TRUE(as<ListCmd>(c).show_stats);
         EXPECT_EQ(as<ListCmd>(c).layer, "marts");
       }},
      {"list", [](const Cli& c) { EXPECT_EQ(as<ListCmd>(c).filter, std::nullopt); }},
      {"sources list -tc",
       [](const Cli& c) {
         const auto& s = std::get<SourcesListCmd>(as<SourcesCmd>(c).command);
         EXPECT_TRUE(s.show_tables && s.show_columns);
         EXPECT_FALSE(s.show_unused);
       }},
      {"sources usage raw.customers",
       [](const Cli& c) {
         EXPECT_EQ(std::get<SourcesUsageCmd>(as<SourcesCmd>(c).command).source_table,
                   "raw.customers");
       }},
      {"impact orders", [](const Cli& c) { EXPECT_EQ(as<ImpactCmd>(c).min_severity, "low"); }},
      {"schema check -m orders -a",
       [](const Cli& c) {
         const auto& s = std::get<SchemaCheckCmd>(as<SchemaCmd>(c).command);
         EXPECT_EQ(s.model, "orders");
         EXPECT_TRUE(s.show_all);
       }},
      {"macros locate m",
       [](const Cli& c) {
         EXPECT_EQ(std::get<MacrosLocateCmd>(as<MacrosCmd>(c).command).macro_name, "m");
       }},
      {"compile orders.sql",
       [](const Cli& c) { EXPECT_EQ(as<CompileCmd>(c).model, "orders.sql"); }},
      {"run", [](const Cli& c) { EXPECT_TRUE(as<RunCmd>(c).models.empty()); }},
      {"run orders -n customers -t 4",
       [](const Cli& c) {
         const auto& r = as<RunCmd>(c);
         EXPECT_EQ(r.models, (std::vector<std::string>{"orders", "customers"}));
         EXPECT_TRUE(r.dry_run);
         EXPECT_EQ(r.threads, 4u);
       }},
      {"columns impact id -m orders -f json",
       [](const Cli& c) {
         const auto& i = std::get<ColumnsImpactCmd>(as<ColumnsCmd>(c).command);
         EXPECT_EQ(i.column, "id");
         EXPECT_EQ(i.model, "orders");
         EXPECT_EQ(i.format, "json");
       }},
      {"columns trace id",
       [](const Cli& c) {
         EXPECT_EQ(std::get<ColumnsTraceCmd>(as<ColumnsCmd>(c).command).format, "table");
       }},
      {"tests list -o json",
       [](const Cli& c) {
         const auto& t = std::get<TestsListCmd>(as<TestsCmd>(c).command);
         EXPECT_EQ(t.format, "json");
         EXPECT_EQ(t.filter, std::nullopt);
       }},
      {"tests list -f json",
       [](const Cli& c) {
         const auto& t = std::get<TestsListCmd>(as<TestsCmd>(c).command);
         EXPECT_EQ(t.format, "table");
         EXPECT_EQ(t.filter, "json");
       }},
      {"tests coverage -d",
       [](const Cli& c) {
         EXPECT_TRUE(std::get<TestsCoverageCmd>(as<TestsCmd>(c).command).detailed);
       }},
      {"tests stats",
       [](const Cli& c) {
         EXPECT_TRUE(std::holds_alternative<TestsStatsCmd>(as<TestsCmd>(c).command));
       }},
      {"subcommands",
       [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<SubcommandsCmd>(c.command)); }},
  };
  // Only the lambda of the current case runs, so one failing case does not hide the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    c.check(cli_of(c.line));
  }
}

// The record of the command a line names, nested commands included.
template <typename Record>
const Record* record_of(const Cli& cli) {
  // Looks for Record at the top level and one level down, through the command member of nested
  // commands such as sources or tests. The if constexpr in take only assigns when the types match,
  // so every other alternative still compiles. The result is nullptr when the line names a
  // different command.
  const Record* found = nullptr;
  auto take = [&](const auto& cmd) {
    if constexpr (std::is_same_v<std::decay_t<decltype(cmd)>, Record>) found = &cmd;
  };
  std::visit(
      [&](const auto& cmd) {
        take(cmd);
        // The requires-expression is true only for records that carry a nested command variant;
        // leaf records are checked at the top level alone.
        if constexpr (requires { cmd.command; }) std::visit(take, cmd.command);
      },
      cli.command);
  return found;
}

// Each option given alone reaches its own field and leaves the others of its
// kind alone: a record filled in the wrong order swaps two of them.
template <typename Record, typename Field>
void expect_own_fields(const std::string& command,
                       const std::vector<std::pair<std::string, Field Record::*>>& options,
                       const Field& given) {
  // Each option word is parsed on its own after the command. Then every field in the list is
  // compared against given, and only the field paired with that word may match. For "lineage m
  // --upstream", upstream_only must be true while show_content, downstream_only and show_columns
  // stay at their defaults.
  for (const auto& [word, member] : options) {
    SCOPED_TRACE(command + " " + word);
    const Cli cli = cli_of(command + " " + word);
    const Record* record = record_of<Record>(cli);
    ASSERT_NE(record, nullptr);
    for (const auto& [other, field] : options) {
      // Member pointers are compared for identity. If two fields were filled the wrong way round,
      // each of their rows flips, and the EXPECT reports the option word that went astray.
      EXPECT_EQ(record->*field == given, field == member) << other;
    }
  }
}

// The given values are chosen to differ from each field's default: true for flags, 7 for depths
// and "v" for text options. A field left at its default therefore never counts as filled.
TEST(Conversion, EachOptionFillsItsOwnField) {
  expect_own_fields<LineageCmd, bool>("lineage m",
                                      {{"--content", &LineageCmd::show_content},
                                       {"--upstream", &LineageCmd::upstream_only},
                                       {"--downstream", &LineageCmd::downstream_only},
                                       {"--columns", &LineageCmd::show_columns}},
                                      true);
  expect_own_fields<LineageCmd, OptUnsigned>(
      "lineage m",
      {{"-d 7", &LineageCmd::max_depth},
       {"--upstream-depth 7", &LineageCmd::upstream_depth},
       {"--downstream-depth 7", &LineageCmd::downstream_depth}},
      7);
  expect_own_fields<LineageCmd, OptText>("lineage m", {{"--path v", &LineageCmd::path_filter}},
                                         "v");
  expect_own_fields<ListCmd, OptText>(
      "list",
      {{"-f v", &ListCmd::filter}, {"-l v", &ListCmd::layer}, {"--path v", &ListCmd::path_filter}},
      "v");
  expect_own_fields<ListCmd, bool>("list", {{"-s", &ListCmd::show_stats}}, true);
  expect_own_fields<SourcesListCmd, bool>("sources list",
                                          {{"-t", &SourcesListCmd::show_tables},
                                           {"-c", &SourcesListCmd::show_columns},
                                           {"-u", &SourcesListCmd::show_unused}},
                                          true);
  expect_own_fields<ImpactCmd, bool>(
      "impact m", {{"-t", &ImpactCmd::show_tests}, {"-c", &ImpactCmd::show_criticality}}, true);
  expect_own_fields<ImpactCmd, OptText>(
      "impact m", {{"-f v", &ImpactCmd::filter}, {"--path v", &ImpactCmd::path_filter}}, "v");
  expect_own_fields<SchemaCheckCmd, OptText>("schema check",
                                             {{"-m v", &SchemaCheckCmd::model},
                                              {"-f v", &SchemaCheckCmd::filter},
                                              {"-l v", &SchemaCheckCmd::layer},
                                              {"--path v", &SchemaCheckCmd::path_filter}},
                                             "v");
  expect_own_fields<SchemaCheckCmd, bool>("schema check", {{"-a", &SchemaCheckCmd::show_all}},
                                          true);
  expect_own_fields<RunCmd, bool>(
      "run", {{"-a", &RunCmd::all}, {"-n", &RunCmd::dry_run}, {"--no-deps", &RunCmd::no_deps}},
      true);
  expect_own_fields<RunCmd, OptText>("run", {{"-s v", &RunCmd::select}}, "v");
  expect_own_fields<ColumnsTraceCmd, OptText>("columns trace c",
                                              {{"-m v", &ColumnsTraceCmd::model}}, "v");
  expect_own_fields<ColumnsImpactCmd, OptUnsigned>("columns impact c",
                                                   {{"-d 7", &ColumnsImpactCmd::max_depth}}, 7);
  expect_own_fields<TestsCoverageCmd, OptText>("tests coverage",
                                               {{"-f v", &TestsCoverageCmd::filter},
                                                {"-l v", &TestsCoverageCmd::layer},
                                                {"--path v", &TestsCoverageCmd::path_filter}},
                                               "v");
  expect_own_fields<TestsListCmd, OptText>("tests list",
                                           {{"-f v", &TestsListCmd::filter},
                                            {"-m v", &TestsListCmd::model},
                                            {"-l v", &TestsListCmd::layer},
                                            {"--path v", &TestsListCmd::path_filter},
                                            {"-t v", &TestsListCmd::test_type}},
                                           "v");
  expect_own_fields<TestsListCmd, bool>("tests list", {{"-s", &TestsListCmd::sources_only}}, true);
  expect_own_fields<TestsMissingCmd, OptText>("tests missing",
                                              {{"-f v", &TestsMissingCmd::filter},
                                               {"-m v", &TestsMissingCmd::model},
                                               {"-l v", &TestsMissingCmd::layer},
                                               {"--path v", &TestsMissingCmd::path_filter}},
                                              "v");
}

// Only the first line of each error is compared; the second EXPECT checks the shared closing hint.
// In these cases -p is valid only before the subcommand, a value that starts with "-" is not taken
// as an option's value, and a flag given twice is rejected whether short or long. The UTF-8 cases
// are a byte that never occurs in UTF-8, a lone lead byte and a truncated three-byte sequence.
TEST(Parser, UsageErrors) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"-p", "dir"}, "error: 'vorn' requires a subcommand but one was not provided"},
      {{"info", "-p", "dir"}, "error: unexpected argument '-p' found"},
      {{"list", "-p", "x"}, "error: unexpected argument '-p' found"},
      {{"--version"}, "error: unexpected argument '--version' found"},
      {{"-V"}, "error: unexpected argument '-V' found"},
      {{"lineage", "orders", "-u"}, "error: unexpected argument '-u' found"},
      {{"info", "extra"}, "error: unexpected argument 'extra' found"},
      {{"lineage", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"lineage"}, "error: the following required arguments were not provided:"},
      {{"-p", ""}, "error: a value is required for '--project <PROJECT>' but none was supplied"},
      {{"--project="},
       "error: a value is required for '--project <PROJECT>' but none was supplied"},
      {{"list", "--filter"},
       "error: a value is required for '--filter <FILTER>' but none was supplied"},
      {{"list", "--filter", "-x"},
       "error: a value is required for '--filter <FILTER>' but none was supplied"},
      {{"list", "-f", "-x"},
       "error: a value is required for '--filter <FILTER>' but none was supplied"},
      {{"list", "--stats", "--stats"},
       "error: the argument '--stats' cannot be used multiple times"},
      {{"list", "-s", "--stats"}, "error: the argument '--stats' cannot be used multiple times"},
      {{"list", "-f", "a", "--filter", "b"},
       "error: the argument '--filter <FILTER>' cannot be used multiple times"},
      {{"list", "--stats=yes"},
       "error: unexpected value 'yes' for '--stats' found; no more were expected"},
      {{"list", "-s=yes"}, "error: unexpected value 'yes' for '-s' found; no more were expected"},
      {{"list", "--filter", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"lineage", "\xc3"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"run", "ok", "\xe2\x82"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"sources", "--"}, "error: 'vorn sources' requires a subcommand but one was not provided"},
      {{"sources", "bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'"},
  };
  // Arguments are built directly rather than through words, so that empty strings and raw bytes
  // reach the parser unchanged.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"vorn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string text = error_of(args);
    // When the text has no newline, find returns npos and substr keeps the whole text, so the
    // comparison still fails cleanly.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << text;
    EXPECT_TRUE(text.ends_with("\n\nFor more information, try '--help'.\n")) << text;
  }
}

// parse_unsigned accepts one optional '+', leading zeros and values up to UINT64_MAX. It rejects
// spaces, signs beyond one '+', minus and fractions, and gives a separate reason for overflow:
// 18446744073709551616 is one past the maximum. Each rejected value is also sent through the
// parser to check that the usage error quotes the reason unchanged.
TEST(Parser, UnsignedValues) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> number;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"3", 3, ""},
      {"+3", 3, ""},
      {"007", 7, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"", {}, "cannot parse integer from empty string"},
      {"+", {}, "invalid digit found in string"},
      {"++3", {}, "invalid digit found in string"},
      {"-1", {}, "invalid digit found in string"},
      {"1.5", {}, "invalid digit found in string"},
      {" 3", {}, "invalid digit found in string"},
      {"18446744073709551616", {}, "number too large to fit in target type"},
      {"99999999999999999999999", {}, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<std::uint64_t> n = parse_unsigned(c.value);
    if (c.number) {
      ASSERT_TRUE(n.has_value()) << n.error().message();
      EXPECT_EQ(*n, *c.number);
      continue;
    }
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message(), c.reason);
    // Joined, so that values beginning with "-" reach the check too.
    const std::string text = error_of({"vorn", "lineage", "m", "--depth=" + c.value});
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "error: invalid value '" + c.value + "' for '--depth <MAX_DEPTH>': " + c.reason);
  }
}

// A word close to a known subcommand or long option gets a tip line, set off by blank lines, just
// before the usage line. Unrelated words and the undeclared --version get no tip at all.
TEST(Parser, TipsNameCloseWords) {
  struct Case {
    std::string line;
    std::string tip;  // empty: no tip
  };
  const std::vector<Case> cases = {
      {"lisst", "  tip: a similar subcommand exists: 'list'"},
      {"linage x", "  tip: a similar subcommand exists: 'lineage'"},
      {"sources lst", "  tip: a similar subcommand exists: 'list'"},
      {"list --filtr x", "  tip: a similar argument exists: '--filter'"},
      {"--projct x", "  tip: a similar argument exists: '--project'"},
      {"--version", ""},
      {"zzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = error_of(words(c.line));
    if (c.tip.empty()) {
      EXPECT_EQ(text.find("tip:"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("\n\n" + c.tip + "\n\nUsage: "), std::string::npos) << text;
    }
  }
  // The hidden command is never suggested.
  EXPECT_EQ(error_of(words("subcommand")).find("'subcommands'"), std::string::npos);
}

// These two cases pin the complete text, not just its first line: the error, the subcommand's
// usage line with its required positional, and the closing hint.
TEST(Parser, UnknownOptionErrorIsComplete) {
  EXPECT_EQ(error_of(words("list --bogus")),
            "error: unexpected argument '--bogus' found\n"
            "\n"
            "Usage: vorn list [OPTIONS]\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(error_of(words("lineage")),
            "error: the following required arguments were not provided:\n"
            "  <MODEL>\n"
            "\n"
            "Usage: vorn lineage [OPTIONS] <MODEL>\n"
            "\n"
            "For more information, try '--help'.\n");
}

// Like error_of, but for help; a default HelpRequest is returned on failure so the caller's checks
// still run.
HelpRequest help_of(const std::vector<std::string>& args, bool color = false) {
  ParseResult r = run(args, color);
  if (auto* h = std::get_if<HelpRequest>(&r)) return *h;
  ADD_FAILURE() << "no help for: " << ::testing::PrintToString(args);
  return {};
}

// A bare "vorn" prints the short help on stderr, and -h prints the same text on stdout. --help and
// "help" print the long page, which starts with long_about. The hidden command is absent from the
// page, and the default of --project is shown.
TEST(Parser, HelpRequests) {
  // Nothing after a command that needs one: its short help, on stderr.
  const HelpRequest bare = help_of({"vorn"});
  EXPECT_TRUE(bare.to_stderr);
  EXPECT_TRUE(
      bare.text.starts_with("Fast TARQ project Explorer - 10-50x faster than Python\n\n"
                            "Usage: vorn [OPTIONS] <COMMAND>\n"));
  EXPECT_EQ(bare.text.find("subcommands"), std::string::npos);
  EXPECT_NE(bare.text.find("[default: .]"), std::string::npos);

  // The short and long pages point at each other through the text of their own help lines, which
  // is what tells them apart here.
  const HelpRequest short_help = help_of(words("-h"));
  EXPECT_FALSE(short_help.to_stderr);
  EXPECT_EQ(short_help.text, bare.text);
  EXPECT_NE(short_help.text.find("Print help (see more with '--help')\n"), std::string::npos);

  const HelpRequest long_help = help_of(words("--help"));
  EXPECT_FALSE(long_help.to_stderr);
  EXPECT_TRUE(long_help.text.starts_with(build_cli_command().long_about + "\n\nUsage: "));
  EXPECT_NE(long_help.text.find("Print help (see a summary with '-h')\n"), std::string::npos);
  EXPECT_EQ(help_of(words("help")).text, long_help.text);
  // Help wins over what is still missing.
  EXPECT_EQ(help_of(words("-p dir -h")).text, short_help.text);

  // Below the top level short and long help are the same page.
  const HelpRequest sources_list = help_of(words("sources list -h"));
  EXPECT_EQ(help_of(words("sources list --help")).text, sources_list.text);
  EXPECT_EQ(help_of(words("help sources list")).text, sources_list.text);
  EXPECT_EQ(help_of(words("sources help list")).text, sources_list.text);
  EXPECT_NE(sources_list.text.find("  -h, --help             Print help\n"), std::string::npos);
  EXPECT_EQ(help_of(words("lineage -h")).text, help_of(words("help lineage")).text);
  EXPECT_EQ(help_of(words("lineage -ch")).text, help_of(words("help lineage")).text);

  // A group command given without a subcommand prints its help on stderr. Asking for that help
  // explicitly prints the same text on stdout.
  const HelpRequest sources = help_of(words("sources"));
  EXPECT_TRUE(sources.to_stderr);
  EXPECT_EQ(help_of(words("sources help")).text, sources.text);
  EXPECT_FALSE(help_of(words("sources help")).to_stderr);

  const std::string tests = help_of(words("tests")).text;
  // Each name is searched from the previous match onward, so the loop fails unless the subcommands
  // appear in this order, with the generated help entry last.
  std::size_t at = 0;
  for (const char* name : {"coverage", "list", "missing", "dependencies", "stats", "help"}) {
    const std::size_t next = tests.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }

  // The hidden command has a help page of its own.
  EXPECT_TRUE(help_of(words("help subcommands")).text.starts_with("Output available subcommands"));
}

// Only the file name of the first argument is used in usage and error texts; its directories are
// dropped.
TEST(Parser, ProgramNameIsTheFileNameOfTheFirstArgument) {
  const HelpRequest h = help_of({"/opt/tools/vorn-dev", "sources"});
  EXPECT_NE(h.text.find("Usage: vorn-dev sources <COMMAND>\n"), std::string::npos) << h.text;
  EXPECT_NE(error_of({"./bin/vx", "-p", "d"}).find("error: 'vx' requires a subcommand"),
            std::string::npos);
}

// Colour codes appear only when parse is asked for colour. These are standard ANSI sequences: bold
// red for "error:", bold underlined for headings, and bold for the program and command names.
TEST(Parser, ColourOnlyWhenAsked) {
  const std::string plain = error_of(words("lisst"));
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  const ParseResult r = run(words("lisst"), true);
  const std::string& colored = std::get<UsageError>(r).text;
  EXPECT_TRUE(colored.starts_with("\x1b[1;31merror:\x1b[0m ")) << colored;
  EXPECT_NE(colored.find("\x1b[1;4mUsage:\x1b[0m \x1b[1mvorn\x1b[0m"), std::string::npos);
  const HelpRequest h = help_of(words("-h"), true);
  EXPECT_NE(h.text.find("\x1b[1;4mCommands:\x1b[0m\n  \x1b[1mbuild\x1b[0m    Build"),
            std::string::npos)
      << h.text;
}

// cli_from_matches is fed hand-built ArgMatches that the parser itself would never produce, to
// check each of its error messages. First no project, then no subcommand, then an unknown
// subcommand name, then lineage without its model.
TEST(Conversion, ErrorsOfAMismatchedParseResult) {
  ArgMatches empty;
  EXPECT_EQ(cli_from_matches(empty).error().message(),
            "the following required argument was not provided: project");

  ArgMatches top;
  top.values["project"] = {"."};
  EXPECT_EQ(cli_from_matches(top).error().message(),
            "a subcommand is required but one was not provided");

  top.subcommand_name = "frobnicate";
  top.subcommand = std::make_shared<const ArgMatches>();
  EXPECT_EQ(cli_from_matches(top).error().message(),
            "the subcommand 'frobnicate' wasn't recognized");

  top.subcommand_name = "lineage";
  EXPECT_EQ(cli_from_matches(top).error().message(),
            "the following required argument was not provided: model");

  // format_cli_parse_error wraps any message with the top-level usage line and the closing hint,
  // using the program name it is given.
  const UsageError formatted = format_cli_parse_error(Error("boom"), "vorn", false);
  EXPECT_EQ(formatted.text,
            "error: boom\n\nUsage: vorn [OPTIONS] <COMMAND>\n\nFor more information, try "
            "'--help'.\n");
}

// The long description must have exactly 82 line breaks, no trailing newline, fixed first and last
// lines, and nine occurrences of the three-byte sequence counted below. Editing the text changes
// these counts.
TEST(Declaration, TableInvariants) {
  const CommandDecl top = build_cli_command();
  const std::string& about = top.long_about;
  EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 82);
  EXPECT_FALSE(about.ends_with("\n"));
  EXPECT_TRUE(about.starts_with("A fast TARQ project Explorer"));
  EXPECT_TRUE(about.ends_with("\n  vorn impact my_model -c"));
  std::size_t arrows = 0;
  // Searching from at + 1 counts each occurrence once, since two matches of the same three bytes
  // cannot start at the same position.
  for (std::size_t at = about.find("\xe2\x86\x92"); at != std::string::npos;
       at = about.find("\xe2\x86\x92", at + 1)) {
    ++arrows;
  }
  EXPECT_EQ(arrows, 9u);

  std::vector<std::string> names;
  for (const CommandDecl& c : top.subcommands) names.push_back(c.name);
  // The order here is the order of the Commands section in help, with the hidden command last.
  EXPECT_EQ(names, (std::vector<std::string>{"build", "lineage", "info", "list", "sources",
                                             "impact", "schema", "macros", "compile", "run",
                                             "columns", "tests", "subcommands"}));

  // Ids, letters and long names are unique within a command; at most one
  // positional argument.
  std::function<void(const CommandDecl&)> check = [&](const CommandDecl& cmd) {
    SCOPED_TRACE(cmd.name);
    std::set<std::string> ids, longs;
    std::set<char> letters;
    int positionals = 0;
    for (const ArgDecl& a : cmd.args) {
      EXPECT_TRUE(ids.insert(a.id).second) << a.id;
      if (a.letter != 0) {
        EXPECT_TRUE(letters.insert(a.letter).second) << a.letter;
      }
      if (!a.long_name.empty()) {
        EXPECT_TRUE(longs.insert(a.long_name).second) << a.long_name;
      }
      EXPECT_NE(a.letter, 'h');
      if (a.positional()) ++positionals;
      EXPECT_TRUE(!a.required || a.positional()) << a.id;
    }
    EXPECT_LE(positionals, 1);
    EXPECT_EQ(!cmd.subcommands.empty(), cmd.subcommand_required);
    for (const CommandDecl& sub : cmd.subcommands) check(sub);
  };
  check(top);
  // Index 1 is lineage in the order checked above, and its seventh argument must be the depth
  // option named in the --depth error text of UnsignedValues. Reordering lineage's arguments
  // breaks this line.
  EXPECT_EQ(top.subcommands[1].args[6].value_name(), "MAX_DEPTH");
}

}  // namespace
}  // namespace vorn::cli
