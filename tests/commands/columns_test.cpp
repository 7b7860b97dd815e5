#include "commands/columns.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture.hpp"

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
    manifest.project_path = dir.string();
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
  // The trace's steps as "model.column" joined by " > ".
  std::string trace_path(std::string column, std::string start) {
    Status status = trace_column(args(std::move(column), std::move(start)), manifest);
    std::string text = stdout_text();
    if (!status) return "error: " + status.error().message();
    std::string path;
    std::size_t at = text.find("Column lineage trace:");
    std::string column_name;
    for (std::size_t line_start = at; line_start < text.size();) {
      std::size_t end = text.find('\n', line_start);
      std::string line = text.substr(line_start, end - line_start);
      line_start = end + 1;
      std::size_t model_at = line.find("Model: ");
      std::size_t marker = line.find("└─ ");
      if (model_at != std::string::npos) {
        if (!path.empty()) path += " > ";
        path += line.substr(model_at + 7) + "." + column_name;
      } else if (marker != std::string::npos) {
        column_name = line.substr(marker + std::string("└─ ").size());
      } else if (!line.empty() && line[0] != ' ' && line != "Column lineage trace:") {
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
  EXPECT_EQ(trace_path("y", "c"), "error: Model 'gone' not found");
}

TEST_F(Columns, ImpactListsEveryUseAndOnlyWalksThroughUsers) {
  model("base", {}, "SELECT total FROM raw");
  model("twice", {"base"}, "SELECT a.total + b.total AS total FROM base a JOIN base b");
  model("renamed", {"base"}, "SELECT total AS revenue FROM base");
  model("skips", {"base"}, "SELECT id FROM base");
  model("grandchild", {"skips"}, "SELECT total FROM skips");
  model("deeper", {"renamed"}, "SELECT r.total FROM renamed r");
  ASSERT_TRUE(show_column_impact(args("total", "base"), manifest));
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
  Status status = show_column_impact(args("total", "base"), manifest);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vorn
