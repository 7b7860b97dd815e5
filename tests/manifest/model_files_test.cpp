/*
 * Checks three things: how a model's configuration is resolved from the project file's models
 * hierarchy, how one model file's text becomes a ModelInfo, and how the reference
 * parse_model_files reads a list of files. make_config builds a ProjectConfig from YAML text with
 * fixed defaults, and kHierarchy is the hierarchy most tests share. resolve_model_config gives the
 * direct answer, and FolderConfigs, which keeps results per folder, is compared against it.
 */
#include "manifest/model_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/yaml.hpp"
#include "manifest/reference_scan.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The third and fourth fields are the defaults the later expectations meet as schema "public" and
// database "WORKS_CYCLES" when nothing overrides them. On a parse failure the EXPECT reports the
// YAML error, and the config carries an empty YamlValue.
ProjectConfig make_config(const std::string& project_yaml, fs::path path = "proj",
                          std::string name = "proj") {
  auto yaml = parse_yaml(project_yaml);
  EXPECT_TRUE(yaml.has_value()) << yaml.error().message();
  return ProjectConfig{std::move(path), std::move(name), "public", "WORKS_CYCLES",
                       yaml ? std::move(*yaml) : YamlValue{}};
}

// Keys with a leading "+" are settings and other keys name folders. So "materialized:
// not_a_setting" is a folder entry, "++materialized" still resolves to materialized, "+:" gives
// the empty key, "bare:" is a folder level with no mapping, and "+schema: 42" keeps its integer
// type.
const char* kHierarchy = R"(name: proj
models:
  proj:
    +materialized: view
    +tags: [nightly]
    materialized: not_a_setting
    staging:
      +schema: stg
      ++materialized: ephemeral
      legacy:
        +materialized: table
        +: empty_key
    bare:
    marts:
      +schema: 42
)";

TEST(ModelConfig, SettingsAreInheritedDownTheFolderPath) {
  const ProjectConfig config = make_config(kHierarchy);
  const JsonValue nightly = JsonValue::Array{JsonValue("nightly")};
  struct Case {
    const char* path;
    JsonMap expected;
  };
  // Paths are taken below the project, with or without a leading models part. For
  // "models/staging/legacy/x.sql" the levels proj, staging and legacy apply in that order, so
  // legacy's table replaces staging's ephemeral while schema stg and the tags list are inherited.
  const Case cases[] = {
      // Project level only.
      {"models/orders.sql", {{"materialized", "view"}, {"tags", nightly}}},
      {"orders.sql", {{"materialized", "view"}, {"tags", nightly}}},
      // A folder keeps what the project level sets and replaces what it sets itself.
      {"models/staging/stg_orders.sql",
       {{"materialized", "ephemeral"}, {"schema", "stg"}, {"tags", nightly}}},
      {"models/staging/legacy/x.sql",
       {{"", "empty_key"}, {"materialized", "table"}, {"schema", "stg"}, {"tags", nightly}}},
      // The descent stops at the first folder without a level of its own.
      {"models/staging/unknown/legacy/x.sql",
       {{"materialized", "ephemeral"}, {"schema", "stg"}, {"tags", nightly}}},
      {"models/bare/x.sql", {{"materialized", "view"}, {"tags", nightly}}},
      {"models/bare/staging/x.sql", {{"materialized", "view"}, {"tags", nightly}}},
      // Every "models" part is dropped, so this resolves through marts alone.
      {"models/marts/models/orders.sql",
       {{"materialized", "view"}, {"schema", JsonValue(std::int64_t{42})}, {"tags", nightly}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_model_config(config, c.path, {}), c.expected) << c.path;
  }

  // The model's own configuration call has the last word.
  const JsonMap inline_config{{"materialized", "table"}, {"schema", "finance"}};
  // Inline keys replace folder keys of the same name, and tags, absent inline, survives from the
  // project level.
  EXPECT_EQ(resolve_model_config(config, "models/staging/x.sql", inline_config),
            (JsonMap{{"materialized", "table"}, {"schema", "finance"}, {"tags", nightly}}));
}

TEST(ModelConfig, FolderSettingsKeptOnceAFolderGiveTheSameResult) {
  const ProjectConfig config = make_config(kHierarchy);
  // Built from the same config, it must agree with the uncached resolution on every path below.
  FolderConfigs folders(config);
  // Models of one folder share an entry; paths whose last part is no model
  // file, or that sit at the top, are entries of their own.
  const char* paths[] = {"models/staging/a.sql",
                         "models/staging/b.sql",
                         "models/staging/legacy/c.sql",
                         "models/staging",
                         "models/staging/legacy",
                         "orders.sql",
                         "staging",
                         "models/marts/models/d.sql",
                         "models/marts/e.sql",
                         "models/staging/a.sql"};
  // The repeated "models/staging/a.sql" at the end is a second lookup, so a stored entry must give
  // what the first lookup gave.
  for (const char* path : paths) {
    EXPECT_EQ(folders.of(path), resolve_model_config(config, path, {})) << path;
  }
}

TEST(ModelConfig, ProjectFileWithoutAHierarchyGivesNothing) {
  // None of these has a mapping at models.proj: one has no models key, one has a list, one maps
  // only another project, and one has a scalar. Each yields no folder settings, and the inline map
  // comes back unchanged.
  const char* documents[] = {"name: proj\n", "name: proj\nmodels: [a]\n",
                             "name: proj\nmodels:\n  other:\n    +materialized: view\n",
                             "name: proj\nmodels:\n  proj: view\n"};
  for (const char* doc : documents) {
    EXPECT_TRUE(resolve_model_config(make_config(doc), "models/staging/x.sql", {}).empty()) << doc;
    EXPECT_EQ(resolve_model_config(make_config(doc), "models/x.sql", {{"a", 1}}),
              (JsonMap{{"a", 1}}));
  }
}

TEST(ModelFromText, ExtractsReferencesAndTargetNames) {
  const ProjectConfig config = make_config(kHierarchy);
  // The path includes the folder "proj", which make_config uses as the project path, so the stored
  // path is relative to it.
  const ModelInfo plain = model_from_text(
      config, "proj/models/marts/orders.sql",
      "select * from {{ ref('stg_orders') }} join {{ ref(\"stg_orders\") }}\n"
      "join {{ source('raw', 'payments') }} where {{ cents('x') }} > {{ var('min') }}");
  EXPECT_EQ(plain.name, "orders");
  EXPECT_EQ(plain.path, "models/marts/orders.sql");
  // The single-quoted and the double-quoted ref are both kept, duplicates included, and each gets
  // its own depends_on entry.
  EXPECT_EQ(plain.refs, (std::vector<std::string>{"stg_orders", "stg_orders"}));
  EXPECT_EQ(plain.sources, (std::vector<TextPair>{{"raw", "payments"}}));
  EXPECT_EQ(plain.vars, (std::vector<std::string>{"min"}));
  // cents is none of ref, source, var or config, so it is recorded as a macro call with id
  // macro.proj.cents.
  EXPECT_EQ(plain.macros, (std::vector<std::string>{"cents"}));
  EXPECT_EQ(plain.depends_on.models,
            (std::vector<std::string>{"model.proj.stg_orders", "model.proj.stg_orders"}));
  EXPECT_EQ(plain.depends_on.sources, (std::vector<std::string>{"source.proj.raw.payments"}));
  EXPECT_EQ(plain.depends_on.macros, (std::vector<std::string>{"macro.proj.cents"}));
  // A schema that is a number leaves the default schema, but stays in config.
  EXPECT_EQ(plain.config.at("schema"), JsonValue(std::int64_t{42}));
  EXPECT_EQ(plain.database, "WORKS_CYCLES");
  EXPECT_EQ(plain.schema, "public");
  EXPECT_EQ(plain.alias, "orders");
  EXPECT_TRUE(plain.compiled_sql.empty());
  EXPECT_TRUE(plain.description.empty());

  const ModelInfo configured = model_from_text(
      config, "proj/models/staging/orders.daily.sql",
      "{{ config(materialized='table', schema='finance', database='DW', alias='daily') }}");
  // Only the final ".sql" is dropped, so the dot inside orders.daily stays in the model name.
  EXPECT_EQ(configured.name, "orders.daily");
  EXPECT_EQ(configured.config.at("materialized"), JsonValue("table"));
  EXPECT_EQ(configured.database, "DW");
  // A custom schema is appended to the default with an underscore, so "public" and "finance" give
  // "public_finance". Database and alias from the config call replace the defaults outright.
  EXPECT_EQ(configured.schema, "public_finance");
  EXPECT_EQ(configured.alias, "daily");

  const ModelInfo staged = model_from_text(config, "proj/models/staging/s.sql", "select 1");
  // With no inline schema, the staging folder's +schema stg applies, giving "public_stg".
  EXPECT_EQ(staged.schema, "public_stg");
}

TEST(ParseModelFiles, KeepsListOrderAndDropsUnreadableFiles) {
  char tmpl[] = "/tmp/vorn_models_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "models");
  std::ofstream(root / "models" / "b.sql") << "select {{ ref('a') }}";
  std::ofstream(root / "models" / "a.sql") << "select 1";
  std::ofstream(root / "models" / "bad.sql") << "select '\xe9'";
  const ProjectConfig config = make_config("name: proj\n", root);
  // missing.sql never exists and bad.sql holds bytes the text reader refuses, so both are dropped.
  // The two readable files keep their list order, b before a, not name order.
  const auto models =
      reference::parse_model_files({root / "models" / "b.sql", root / "models" / "missing.sql",
                                    root / "models" / "bad.sql", root / "models" / "a.sql"},
                                   config);
  // The folder is removed before the assertions, so a failing ASSERT cannot leave it behind.
  fs::remove_all(root);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].first, "b");
  EXPECT_EQ(models[0].second.path, "models/b.sql");
  EXPECT_EQ(models[0].second.raw_sql, "select {{ ref('a') }}");
  EXPECT_EQ(models[1].first, "a");
}

}  // namespace
}  // namespace vorn
