#include "commands/columns.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture.hpp"
#include "column_lineage/column_lineage.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Models with compiled SQL in a temporary project; the reports are compared
// as text.
class Columns : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "vorn-columns-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    // As saved from another folder: compiled SQL is read under the folder
    // the command is given, never under this.
    manifest.project_path = "elsewhere";
    manifest.project_name = "p";
  }
  void TearDown() override {
    fs::remove_all(dir);
    ReportTest::TearDown();
  }
  void model(const std::string& name, std::vector<std::string> refs, const char* compiled) {
    ModelInfo m = testing::model_at("models/" + name + ".sql");
    m.name = name;
    m.refs = std::move(refs);
    if (compiled) {
      fs::path file = dir / "target/compiled/p" / m.path;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << compiled;
    }
    manifest.models[name] = m;
  }
  ColumnsArgs args(std::string column, std::optional<std::string> start) {
    ColumnsArgs a;
    a.column = std::move(column);
    a.model = std::move(start);
    return a;
  }
  // The trace's steps as "model.column" joined by " > ", a step's error in
  // brackets after it, the traces of several start models joined by " | ";
  // when the command fails, "error: " and its message, after " => " when
  // steps were printed.
  std::string trace_path(std::string column, std::optional<std::string> start) {
    Status status = trace_column(args(std::move(column), std::move(start)), manifest, dir);
    std::string path = trace_steps(stdout_text());
    if (status) return path;
    return (path.empty() ? "" : path + " => ") + "error: " + status.error().message();
  }
  std::string trace_steps(const std::string& text) {
    std::string path;
    std::string column_name;
    bool in_steps = false;
    for (std::size_t line_start = 0; line_start < text.size();) {
      std::size_t end = text.find('\n', line_start);
      std::string line = text.substr(line_start, end - line_start);
      line_start = end + 1;
      if (line.starts_with("Tracing column: ")) {
        if (!path.empty()) path += " | ";
        in_steps = false;
        continue;
      }
      if (line == "Column lineage trace:") {
        in_steps = true;
        continue;
      }
      if (!in_steps || line.empty()) continue;
      std::size_t model_at = line.find("Model: ");
      std::size_t error_at = line.find("Error: ");
      std::size_t marker = line.find("└─ ");
      if (model_at != std::string::npos) {
        if (!path.empty() && !path.ends_with(" | ")) path += " > ";
        path += line.substr(model_at + 7) + "." + column_name;
      } else if (error_at != std::string::npos) {
        path += " (" + line.substr(error_at + 7) + ")";
      } else if (marker != std::string::npos) {
        column_name = line.substr(marker + std::string("└─ ").size());
      } else if (line[0] != ' ') {
        column_name = line;
      }
    }
    return path;
  }

  fs::path dir;
  TarqManifest manifest;
};

TEST_F(Columns, TraceChoosesTheNextModelFromTheQualifier) {
  model("orders", {}, "SELECT id, amount, total FROM raw");
  model("customers", {}, "SELECT id, total, name FROM raw");
  model("mart", {"orders", "customers"},
        "SELECT o.amount, cust.name, x.id, COALESCE(o.total, cust.total) AS total, "
        "\"O\".amount AS upper FROM orders o JOIN customers cust");
  model("single", {"customers"}, "SELECT x.name FROM customers x");
  EXPECT_EQ(trace_path("amount", "mart"), "mart.amount > orders.amount");
  EXPECT_EQ(trace_path("name", "mart"), "mart.name > customers.name");
  // Neither ref holds x nor is held by it: the trace stops.
  EXPECT_EQ(trace_path("id", "mart"), "mart.id");
  // Only the first column read is followed.
  EXPECT_EQ(trace_path("total", "mart"), "mart.total > orders.total");
  // Substring tests here are case-sensitive: "O" is in neither ref.
  EXPECT_EQ(trace_path("upper", "mart"), "mart.upper");
  // With one ref the trace continues there.
  EXPECT_EQ(trace_path("name", "single"), "single.name > customers.name");
}

TEST_F(Columns, TraceStopsAtAVisitedPairAndFailsOnAMissingModel) {
  model("a", {"b"}, "SELECT b.x AS x FROM b");
  model("b", {"a"}, "SELECT a.x AS x FROM a");
  EXPECT_EQ(trace_path("x", "a"), "a.x > b.x");
  model("c", {"gone"}, "SELECT g.y FROM gone g");
  // A ref that is no model (a seed) ends the branch with a step of its own.
  EXPECT_EQ(trace_path("y", "c"), "c.y > gone.y");
}

TEST_F(Columns, TraceGoesOnPastSeedsAndFailsAfterModelsThatDoNotParse) {
  model("stg", {"seed_orders"}, "SELECT s.amount FROM seed_orders s");
  const char* broken = "SELECT (amount FROM raw";
  model("broken", {}, broken);
  model("mart", {"broken"}, "SELECT b.amount FROM broken b");
  model("after", {"stg"}, "SELECT amount FROM stg");
  // The step shows the error with its cause, as the parser words it.
  const Error error = extract_select_columns(broken).error();
  ASSERT_EQ(error.causes().size(), 1u);
  const std::string parse_error = "Failed to parse SQL: " + error.causes().front();
  // A seed is a quiet end of its branch.
  EXPECT_EQ(trace_path("amount", "after"), "after.amount > stg.amount > seed_orders.amount");
  // The start models are traced in turn until one reaches a model that does
  // not parse: its report, error step included, is printed, and the command
  // fails with that error; later start models are left alone. broken has no
  // column lineage, so it is no start model of its own.
  EXPECT_EQ(trace_path("amount", std::nullopt),
            "after.amount > stg.amount > seed_orders.amount | mart.amount > broken.amount (" +
                parse_error + ") => error: Failed to parse SQL");
  EXPECT_EQ(trace_path("amount", "mart"),
            "mart.amount > broken.amount (" + parse_error + ") => error: Failed to parse SQL");
  // A start model the user named that does not parse fails before any step.
  EXPECT_EQ(trace_path("amount", "broken"), "error: Failed to parse SQL");
}

// However many start models lead to a model, its compiled SQL is read once
// for the command, and the search for start models reads it for the walks
// as well.
TEST_F(Columns, TraceReadsEachModelOnce) {
  model("base", {}, "SELECT amount FROM raw");
  model("wide", {"base"}, "SELECT b.amount AS x1, b.amount * 2 AS x2 FROM base b");
  for (const char* name : {"r1", "r2", "r3"}) {
    model(name, {"wide"}, "SELECT w.x1 AS total FROM wide w");
  }
  // Documents the column, so the search does not read it.
  model("documented", {"wide"}, "SELECT w.x2 AS total FROM wide w");
  manifest.models["documented"].columns["total"] = ColumnInfo{};

  std::size_t before = compiled_sql_reads();
  EXPECT_EQ(trace_path("total", std::nullopt),
            "documented.total > wide.x2 > base.amount | r1.total > wide.x1 > base.amount | "
            "r2.total > wide.x1 > base.amount | r3.total > wide.x1 > base.amount");
  EXPECT_EQ(compiled_sql_reads() - before, 6u);

  before = compiled_sql_reads();
  EXPECT_EQ(trace_path("total", "r2"), "r2.total > wide.x1 > base.amount");
  EXPECT_EQ(compiled_sql_reads() - before, 3u);
}

// The search reads files that the walks may never come to: what it found
// wrong with one counts only where a walk comes to that model, as if read
// there.
TEST_F(Columns, TraceMeetsWhatTheSearchReadWhereItComesToIt) {
  model("base", {}, "SELECT amount FROM raw");
  model("a_fine", {"base"}, "SELECT b.amount FROM base b");
  model("folder", {}, nullptr);
  fs::create_directories(dir / "target/compiled/p/models/folder.sql");
  EXPECT_EQ(trace_path("amount", std::nullopt), "a_fine.amount > base.amount | base.amount");

  // The unreadable file ends the command; the steps of its start model are
  // not printed.
  model("b_to_folder", {"folder"}, "SELECT f.amount FROM folder f");
  EXPECT_EQ(trace_path("amount", std::nullopt),
            "a_fine.amount > base.amount |  => error: Is a directory (os error 21)");
  manifest.models.erase("b_to_folder");

  // A start model that does not parse, found by its documented column:
  // its one step shows the error; named with --model, it fails at once.
  model("broken", {}, "SELECT (amount FROM raw");
  manifest.models["broken"].columns["amount"] = ColumnInfo{};
  EXPECT_EQ(trace_path("amount", std::nullopt),
            "a_fine.amount > base.amount | base.amount | broken.amount (Failed to parse SQL: " +
                extract_select_columns("SELECT (amount FROM raw").error().causes().front() +
                ") => error: Failed to parse SQL");
  EXPECT_EQ(trace_path("amount", "broken"), "error: Failed to parse SQL");
}

// A planted manifest cannot make the report read a file outside the
// project's compiled SQL: not by an absolute path, not by "..".
TEST_F(Columns, ModelPathsOutsideTheProjectAreNeverRead) {
  std::ofstream(dir / "secret.sql") << "SELECT secret AS amount FROM t";
  for (const std::string& path : {(dir / "secret.sql").string(), std::string("../../../secret.sql"),
                                  std::string("models/../../../../secret.sql")}) {
    SCOPED_TRACE(path);
    manifest.models.clear();
    model("base", {}, "SELECT amount FROM raw");
    model("mart", {"planted"}, "SELECT p.amount FROM planted p");
    model("planted", {"base"}, nullptr);
    manifest.models["planted"].path = path;
    const std::string refused =
        fmt::format("Model 'planted' has a path that leads outside the project folder: '{}'", path);

    EXPECT_EQ(trace_path("amount", "mart"), "error: " + refused);
    EXPECT_EQ(trace_path("amount", "planted"), "error: " + refused);
    Status impact = show_column_impact(args("amount", "base"), manifest, dir);
    ASSERT_FALSE(impact);
    EXPECT_EQ(impact.error().message(), refused);
    // Looking for start models leaves it out.
    ASSERT_TRUE(show_column_impact(args("secret", std::nullopt), manifest, dir));
    EXPECT_NE(stdout_text().find("Column 'secret' not found in any model"), std::string::npos);
  }
}

TEST_F(Columns, ImpactIsBreadthFirstInMapOrderAndCountsAChildOnce) {
  model("base", {}, "SELECT total FROM raw");
  model("b_twice", {"base", "stg", "base"}, "SELECT total FROM base");
  model("a_below", {"b_twice"}, "SELECT total FROM b_twice");
  model("c_child", {"base"}, "SELECT total AS c FROM base");
  ASSERT_TRUE(show_column_impact(args("total", "base"), manifest, dir));
  const std::string text = stdout_text();
  EXPECT_NE(text.find("3 downstream models use this column:\n\n"
                      "  1. b_twice\n     Used in columns:\n       • total\n\n"
                      "  2. c_child\n     Used in columns:\n       • c\n\n"
                      "  3. a_below\n"),
            std::string::npos)
      << text;
}

// Start models that share their children each list them: the children's
// SQL is read once for the command, not once per walk.
TEST_F(Columns, ImpactOfEveryStartModelReachesTheSharedChildren) {
  model("a_base", {}, "SELECT total FROM raw");
  model("b_base", {}, "SELECT total FROM raw");
  model("wide", {"a_base", "b_base"},
        "SELECT a.total AS a_total, b.total AS b_total FROM a_base a JOIN b_base b");
  model("below", {"wide"}, "SELECT total AS again FROM wide");
  ASSERT_TRUE(show_column_impact(args("total", std::nullopt), manifest, dir));
  const std::string text = stdout_text();
  const std::string listed =
      "\n  2 downstream models use this column:\n\n"
      "  1. wide\n     Used in columns:\n       • a_total\n       • b_total\n\n"
      "  2. below\n     Used in columns:\n       • again\n\n";
  std::size_t sections = 0;
  for (std::size_t at = text.find("Impact analysis"); at != std::string::npos; ++sections) {
    const std::size_t body = text.find('\n', text.find('\n', at) + 1) + 1;
    at = text.find("Impact analysis", body);
    const std::size_t end = at == std::string::npos ? text.size() : text.rfind("\n\n", at) + 1;
    EXPECT_EQ(text.substr(body, end - body), listed) << text;
  }
  EXPECT_EQ(sections, 2u) << text;
}

TEST_F(Columns, ImpactListsEveryUseAndOnlyWalksThroughUsers) {
  model("base", {}, "SELECT total FROM raw");
  model("twice", {"base"}, "SELECT a.total + b.total AS total FROM base a JOIN base b");
  model("renamed", {"base"}, "SELECT total AS revenue FROM base");
  model("skips", {"base"}, "SELECT id FROM base");
  model("grandchild", {"skips"}, "SELECT total FROM skips");
  model("deeper", {"renamed"}, "SELECT r.total FROM renamed r");
  ASSERT_TRUE(show_column_impact(args("total", "base"), manifest, dir));
  const std::string text = stdout_text();
  EXPECT_NE(text.find("3 downstream models use this column:\n\n"
                      "  1. renamed\n     Used in columns:\n       • revenue\n\n"
                      "  2. twice\n     Used in columns:\n       • total\n       • total\n\n"
                      "  3. deeper\n     Used in columns:\n       • total\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("grandchild"), std::string::npos);
}

TEST_F(Columns, ImpactFailsOnAnUnreadableCompiledFile) {
  model("base", {}, "SELECT total FROM raw");
  model("folder", {"base"}, nullptr);
  fs::create_directories(dir / "target/compiled/p/models/folder.sql");
  Status status = show_column_impact(args("total", "base"), manifest, dir);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vorn
