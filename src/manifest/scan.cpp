#include "manifest/scan.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/md5.hpp"
#include "base/output.hpp"
#include "base/utf8.hpp"
#include "base/worker_pool.hpp"
#include "base/yaml.hpp"
#include "manifest/model_files.hpp"
#include "manifest/project_files.hpp"
#include "manifest/schema_docs.hpp"
#include "manifest/test_extract.hpp"
#include "parser/macro_file.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// One parallel pass over every file.
//
// Each file is read and turned into what the manifest keeps of it on the
// worker that read it. The records that go into the manifest's maps are built
// as map nodes right there, so that the merge on the calling thread only
// links them in, in the order the merge rules give.

struct SchemaFile {
  // Within one file a later test of a name replaces an earlier one, as it
  // would in the manifest's map.
  NameMap<TestInfo> tests;
  SchemaDocs docs;
};

struct TestFile {
  TestInfo singular;
  std::vector<MacroInfo> macros;
};

// A model name with its first 16 bytes as two big-endian numbers, so that
// most comparisons need not leave the array being sorted: sorting 10,000
// generated model names takes 0.6 ms so, against 2.4 ms comparing the names
// themselves, which lie in their scattered map nodes (a serial step).
struct NameKey {
  std::uint64_t high;
  std::uint64_t low;
  std::string_view name;
  std::size_t slot;
};

NameKey name_key(std::string_view name, std::size_t slot) {
  unsigned char bytes[16] = {};
  std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), sizeof bytes));
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, bytes, 8);
  std::memcpy(&low, bytes + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
  }
  return {high, low, name, slot};
}

// Byte order of the names, as the manifest's maps order them.
int compare_names(const NameKey& a, const NameKey& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return a.name.compare(b.name);
}

struct ModelFile {
  NameMap<ModelInfo>::node_type model;  // empty when the file could not be read
  NameMap<LineageNode>::node_type node;
  NameMap<std::string>::node_type hash;
  // The model and its node identifier, which stay where they are while the
  // nodes move into their maps.
  ModelInfo* info = nullptr;
  const std::string* id = nullptr;
  NameKey key{};  // of the model's name, taken where the name was still at hand
  std::size_t edges = 0;
};

// The arenas of the workers reading schema files: each is lent for one file
// and reused for the next, so that fresh memory is touched only for the
// largest documents; all are freed with the pass, their memory going to the
// merge.
class ArenaShelf {
 public:
  std::unique_ptr<YamlArena> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<YamlArena>();
    std::unique_ptr<YamlArena> arena = std::move(free_.back());
    free_.pop_back();
    return arena;
  }
  void give(std::unique_ptr<YamlArena> arena) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(arena));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<YamlArena>> free_;
};

// A file the pass could not read for a reason of the process or the system
// (out of descriptors or memory, a failing disk) is not an unreadable file
// to leave out: the scan fails with it, naming the file (of several, the
// first in the pass's order). Once one has failed, the files not yet read
// are passed over.
class ReadFailures {
 public:
  // The text of `file`, or none: a reason of the file's own leaves it out,
  // any other is noted.
  std::optional<Utf8String> read(std::size_t index, const fs::path& file) {
    if (failed_.load(std::memory_order_relaxed)) return std::nullopt;
    FileResult<Utf8String> text = read_utf8_file(file);
    if (text) return std::move(*text);
    if (text.error().system_failure()) note(index, file, text.error());
    return std::nullopt;
  }

  Status status() && {
    if (!first_) return {};
    return fail(std::move(*first_));
  }

 private:
  void note(std::size_t index, const fs::path& file, const FileError& error) {
    std::lock_guard lock(mutex_);
    failed_.store(true, std::memory_order_relaxed);
    if (first_ && index >= index_) return;
    index_ = index;
    first_ = file_io_error(file.native(), error.message());
  }

  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::size_t index_ = 0;
  std::optional<Error> first_;
};

std::optional<SchemaFile> read_schema_file(std::string text, const fs::path& file,
                                           const ProjectConfig& config, YamlArena& arena) {
  auto root = parse_yaml(text, arena);
  if (!root) return std::nullopt;
  text = {};
  SchemaFile result;
  for (TestInfo& test : tests_from_schema_yaml(config, file, **root)) {
    std::string name = test.name;
    result.tests.insert_or_assign(std::move(name), std::move(test));
  }
  result.docs = read_schema_docs(**root);
  return result;
}

// A test file is read once for both its singular test and its definitions.
TestFile read_test_file(const Utf8String& text, const fs::path& file, const ProjectConfig& config) {
  return TestFile{singular_test_from_text(config, file, text.view()),
                  parse_macro_text(text.view(), relative_path_text(config.project_path, file))};
}

template <typename Map, typename... Args>
typename Map::node_type single_node(Args&&... args) {
  Map one;
  one.emplace(std::forward<Args>(args)...);
  return one.extract(one.begin());
}

ModelFile read_model(Utf8String text, const fs::path& file, const ProjectConfig& config,
                     FolderConfigs& folders) {
  ModelFile result;
  ModelInfo model = model_from_text(config, file, std::move(text), folders);
  result.edges = model.refs.size() + model.sources.size();
  result.hash = single_node<NameMap<std::string>>(model.path, md5_hex(model.raw_sql));
  result.node = single_node<NameMap<LineageNode>>(model_node_id(config.name, model.name),
                                                  model_lineage_node(model.name, model.path));
  std::string name = model.name;
  result.model = single_node<NameMap<ModelInfo>>(std::move(name), std::move(model));
  result.info = &result.model.mapped();
  result.id = &result.node.key();
  result.key = name_key(result.model.key(), 0);
  return result;
}

struct ScannedFiles {
  std::vector<std::optional<SchemaFile>> schema;
  std::vector<std::optional<TestFile>> tests;
  std::vector<std::optional<std::vector<MacroInfo>>> macros;
  std::vector<ModelFile> models;
};

Result<ScannedFiles> scan_files(const ProjectFiles& files, const ProjectConfig& config) {
  ScannedFiles out;
  out.schema.resize(files.yaml_files.size());
  out.tests.resize(files.test_files.size());
  out.macros.resize(files.macro_files.size());
  out.models.resize(files.model_files.size());
  // Schema files first: they are the largest pieces of work, and the many
  // small model files after them even out the end of the pass.
  const std::size_t total =
      out.schema.size() + out.tests.size() + out.macros.size() + out.models.size();
  ArenaShelf arenas;
  FolderConfigs folders(config);
  ReadFailures failures;
  WorkerPool::global().for_each_index(total, [&](std::size_t index) {
    std::size_t i = index;
    // A file that cannot be read for its own reasons is left out without a
    // message, and so is one whose handling fails in any other way; running
    // out of memory is no such failure.
    try {
      if (i < out.schema.size()) {
        const fs::path file(files.yaml_files[i]);
        std::optional<Utf8String> text = failures.read(index, file);
        if (!text) return;
        std::unique_ptr<YamlArena> arena = arenas.take();
        out.schema[i] = read_schema_file(std::move(*text).release(), file, config, *arena);
        arenas.give(std::move(arena));
        return;
      }
      i -= out.schema.size();
      if (i < out.tests.size()) {
        const fs::path file(files.test_files[i]);
        std::optional<Utf8String> text = failures.read(index, file);
        if (text) out.tests[i] = read_test_file(*text, file, config);
        return;
      }
      i -= out.tests.size();
      if (i < out.macros.size()) {
        const fs::path file(files.macro_files[i]);
        std::optional<Utf8String> text = failures.read(index, file);
        if (text) {
          out.macros[i] =
              parse_macro_text(text->view(), relative_path_text(config.project_path, file));
        }
        return;
      }
      i -= out.macros.size();
      const fs::path file(files.model_files[i]);
      std::optional<Utf8String> text = failures.read(index, file);
      if (text) out.models[i] = read_model(std::move(*text), file, config, folders);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  });
  if (Status read = std::move(failures).status(); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The merge.

// The models that survive the merge, in name order: of several models of one
// name, the one latest in walk order.
std::vector<NameKey> surviving_models(const std::vector<ModelFile>& models) {
  std::vector<NameKey> keys;
  keys.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (models[i].info == nullptr) continue;
    keys.push_back(models[i].key);
    keys.back().slot = i;
  }
  std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
    const int c = compare_names(a, b);
    return c != 0 ? c < 0 : a.slot < b.slot;
  });
  // In place: a second array would be fresh memory, slow to touch.
  std::size_t kept = 0;
  for (const NameKey& key : keys) {
    if (kept > 0 && keys[kept - 1].name == key.name) {
      keys[kept - 1] = key;
    } else {
      keys[kept++] = key;
    }
  }
  keys.resize(kept);
  return keys;
}

// Singular tests first, then the generic ones in file order; a later test of
// a name replaces an earlier one.
NameMap<TestInfo> merge_tests(std::vector<std::optional<TestFile>>& test_files,
                              std::vector<std::optional<SchemaFile>>& schema_files) {
  NameMap<TestInfo> singular;
  for (auto& file : test_files) {
    if (!file) continue;
    std::string name = file->singular.name;
    singular.insert_or_assign(std::move(name), std::move(file->singular));
  }
  std::vector<NameMap<TestInfo>*> runs;
  if (!singular.empty()) runs.push_back(&singular);
  for (auto& file : schema_files) {
    if (file && !file->tests.empty()) runs.push_back(&file->tests);
  }
  // Schema files usually document models of their own folder, whose test
  // names do not interleave with those of other files. Then no name is in two
  // lists, and the sorted lists only need to be laid end to end: 3 to 6 ms of
  // processor time for 28,794 generated tests, against 15 to 20 ms inserting
  // them one by one, in the merge's longest task but for the lineage nodes.
  std::sort(runs.begin(), runs.end(), [](const NameMap<TestInfo>* a, const NameMap<TestInfo>* b) {
    return a->begin()->first < b->begin()->first;
  });
  bool disjoint = true;
  for (std::size_t i = 1; i < runs.size() && disjoint; ++i) {
    disjoint = runs[i - 1]->rbegin()->first < runs[i]->begin()->first;
  }
  NameMap<TestInfo> tests;
  if (disjoint) {
    for (NameMap<TestInfo>* run : runs) {
      while (!run->empty()) tests.insert(tests.end(), run->extract(run->begin()));
    }
    return tests;
  }
  tests = std::move(singular);
  for (auto& file : schema_files) {
    if (!file) continue;
    while (!file->tests.empty()) {
      auto node = file->tests.extract(file->tests.begin());
      auto at = tests.lower_bound(node.key());
      if (at != tests.end() && at->first == node.key()) at = tests.erase(at);
      tests.insert(at, std::move(node));
    }
  }
  return tests;
}

// Definitions of test files win over those of macro files of the same name;
// among files of one kind, a later one wins.
NameMap<MacroInfo> merge_macros(std::vector<std::optional<std::vector<MacroInfo>>>& macro_files,
                                std::vector<std::optional<TestFile>>& test_files) {
  NameMap<MacroInfo> macros;
  const auto insert = [&](std::vector<MacroInfo>& list) {
    for (MacroInfo& macro : list) {
      std::string name = macro.name;
      macros.insert_or_assign(std::move(name), std::move(macro));
    }
  };
  for (auto& file : macro_files) {
    if (file) insert(*file);
  }
  for (auto& file : test_files) {
    if (file) insert(file->macros);
  }
  return macros;
}

// A later declaration of a source replaces an earlier one whole.
NameMap<SourceInfo> merge_sources(std::vector<std::optional<SchemaFile>>& schema_files) {
  NameMap<SourceInfo> sources;
  for (auto& file : schema_files) {
    if (!file) continue;
    for (SourceInfo& source : file->docs.sources) {
      std::string name = source.name;
      sources.insert_or_assign(std::move(name), std::move(source));
    }
  }
  return sources;
}

// Where each surviving model's edges begin: edges are in the order of the
// models' map, each model's refs, then its sources, so every model's share
// of the list is known beforehand. The last entry is the number of edges.
std::vector<std::size_t> plan_edges(const std::vector<NameKey>& survivors,
                                    const std::vector<ModelFile>& models) {
  std::vector<std::size_t> offsets(survivors.size() + 1, 0);
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    offsets[k + 1] = offsets[k] + models[survivors[k].slot].edges;
  }
  return offsets;
}

void insert_models(const std::vector<NameKey>& survivors, std::vector<ModelFile>& models,
                   NameMap<ModelInfo>& into) {
  for (const NameKey& key : survivors) {
    into.insert(into.end(), std::move(models[key.slot].model));
  }
}

// The models' nodes, then a node for every source table.
void insert_lineage_nodes(const std::string& project, const std::vector<NameKey>& survivors,
                          std::vector<ModelFile>& models, const NameMap<SourceInfo>& sources,
                          NameMap<LineageNode>& nodes) {
  for (const NameKey& key : survivors) {
    nodes.insert(nodes.end(), std::move(models[key.slot].node));
  }
  for (const auto& [source_name, source] : sources) {
    for (const auto& [table_name, table] : source.tables) {
      nodes.insert_or_assign(nodes.end(), source_node_id(project, source_name, table_name),
                             source_lineage_node(source_name, table_name));
    }
  }
}

void insert_file_hashes(const std::vector<NameKey>& survivors, std::vector<ModelFile>& models,
                        NameMap<std::string>& hashes) {
  for (const NameKey& key : survivors) {
    hashes.insert(hashes.end(), std::move(models[key.slot].hash));
  }
}

// The documentation, in file order, of the models whose names hash to
// `share` of `shares`.
void apply_model_docs(std::vector<std::optional<SchemaFile>>& schema_files,
                      const std::vector<NameKey>& survivors, std::vector<ModelFile>& models,
                      std::size_t share, std::size_t shares) {
  for (auto& file : schema_files) {
    if (!file) continue;
    for (SchemaDocs::ModelDoc& doc : file->docs.models) {
      if (std::hash<std::string_view>{}(doc.name) % shares != share) continue;
      const NameKey probe = name_key(doc.name, 0);
      auto at = std::lower_bound(
          survivors.begin(), survivors.end(), probe,
          [](const NameKey& a, const NameKey& b) { return compare_names(a, b) < 0; });
      // Documentation never creates a model.
      if (at == survivors.end() || at->name != doc.name) continue;
      apply_model_doc(std::move(doc), *models[at->slot].info);
    }
  }
}

// The rest of the merge is a handful of independent pieces of work, run
// beside each other. Each map is still built by one thread in the merge
// order; the documentation is applied by several, each taking all entries
// for the models of its share of names, in file order.
void run_merge_tasks(const ProjectConfig& config, ScannedFiles& scanned,
                     const std::vector<NameKey>& survivors, std::size_t edge_count,
                     TarqManifest& manifest) {
  const std::size_t workers = WorkerPool::global().size();
  std::vector<std::function<void()>> tasks;
  // The edges' room is fresh memory, which takes a while to touch (5 ms of
  // 10,000 models' 17,000 edges, once a step of its own); it is made
  // beside the maps, and filled after them.
  tasks.emplace_back([&] { manifest.lineage.edges.resize(edge_count); });
  tasks.emplace_back([&] { manifest.tests = merge_tests(scanned.tests, scanned.schema); });
  tasks.emplace_back([&] { insert_models(survivors, scanned.models, manifest.models); });
  tasks.emplace_back([&] {
    insert_lineage_nodes(config.name, survivors, scanned.models, manifest.sources,
                         manifest.lineage.nodes);
  });
  tasks.emplace_back([&] { insert_file_hashes(survivors, scanned.models, manifest.file_hashes); });
  tasks.emplace_back([&] { manifest.macros = merge_macros(scanned.macros, scanned.tests); });
  const std::size_t doc_shares = workers;
  for (std::size_t share = 0; share < doc_shares; ++share) {
    tasks.emplace_back([&, share] {
      apply_model_docs(scanned.schema, survivors, scanned.models, share, doc_shares);
    });
  }
  WorkerPool::global().for_each_index(tasks.size(), [&](std::size_t i) { tasks[i](); });
}

// Each model writes its own edges into its share of the list, in shares of
// models on the pool.
void fill_edges(const std::string& project, const std::vector<NameKey>& survivors,
                const std::vector<ModelFile>& models, const std::vector<std::size_t>& offsets,
                std::vector<LineageEdge>& edges) {
  const std::size_t shares = 2 * WorkerPool::global().size();
  WorkerPool::global().for_each_index(shares, [&](std::size_t share) {
    const std::size_t begin = survivors.size() * share / shares;
    const std::size_t end = survivors.size() * (share + 1) / shares;
    for (std::size_t k = begin; k < end; ++k) {
      const ModelFile& model = models[survivors[k].slot];
      std::size_t at = offsets[k];
      for (const auto& ref : model.info->refs) {
        edges[at++] = LineageEdge{model_node_id(project, ref), *model.id, "ref"};
      }
      for (const auto& [source, table] : model.info->sources) {
        edges[at++] = LineageEdge{source_node_id(project, source, table), *model.id, "source"};
      }
    }
  });
}

// ---------------------------------------------------------------------------
// The walk before the pass, the header fields after the merge.

Result<ProjectFiles> walk_project(const ProjectConfig& config, bool verbose) {
  auto files = collect_project_files(config.project_path);
  if (!files) return std::unexpected(std::move(files.error()));
  if (verbose) {
    out().print("Found {} models, {} YAML files, {} macros, {} test files\n",
                files->model_files.size(), files->yaml_files.size(), files->macro_files.size(),
                files->test_files.size());
  }
  return files;
}

void stamp_manifest(const ProjectConfig& config, std::chrono::system_clock::time_point start,
                    TarqManifest& manifest) {
  const auto end = std::chrono::system_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  manifest.stats.processing_time_ms = elapsed > 0 ? static_cast<unsigned __int128>(elapsed) : 0;
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(end.time_since_epoch()).count();
  manifest.generated_at = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  manifest.stats.total_models = manifest.models.size();
  for (const auto& [name, source] : manifest.sources) {
    manifest.stats.total_sources += source.tables.size();
  }
  manifest.stats.total_macros = manifest.macros.size();
  manifest.stats.total_tests = manifest.tests.size();
  manifest.version = "1.0";
  manifest.project_path = to_lossy_utf8(config.project_path.native());
  manifest.project_name = config.name;
}

}  // namespace

// Every thread that works keeps a heap of its own, about 4 MiB more at the
// peak a thread (the large pages its pieces of memory are spread over;
// DESIGN.md, "Memory and speed"), so a small project is left to fewer
// threads: one for every 512 files, all eight of an eight-core machine from
// 4,096 files on.
std::size_t scan_threads(std::size_t files, std::size_t pool) {
  constexpr std::size_t kFilesPerThread = 512;
  return std::clamp<std::size_t>(files / kFilesPerThread, 1, std::max<std::size_t>(pool, 1));
}

Result<TarqManifest> scan_project(const ProjectConfig& config, bool verbose) {
  const auto start = std::chrono::system_clock::now();
  auto files = walk_project(config, verbose);
  if (!files) return std::unexpected(std::move(files.error()));
  // Fewer threads for a small project, up to the end of the merge.
  struct PoolLimit {
    explicit PoolLimit(std::size_t files)
        : before(WorkerPool::global().limit(scan_threads(files, WorkerPool::global().size()))) {}
    ~PoolLimit() { WorkerPool::global().limit(before); }
    std::size_t before;
  } const limit(files->model_files.size() + files->yaml_files.size() + files->macro_files.size() +
                files->test_files.size());
  Result<ScannedFiles> pass = scan_files(*files, config);
  if (!pass) return std::unexpected(std::move(pass.error()));
  ScannedFiles& scanned = *pass;
  // The paths are not needed any more; their room goes to the merge.
  *files = ProjectFiles{};

  const std::vector<NameKey> survivors = surviving_models(scanned.models);
  TarqManifest manifest;
  manifest.sources = merge_sources(scanned.schema);
  const std::vector<std::size_t> edge_offsets = plan_edges(survivors, scanned.models);
  run_merge_tasks(config, scanned, survivors, edge_offsets.back(), manifest);
  fill_edges(config.name, survivors, scanned.models, edge_offsets, manifest.lineage.edges);
  stamp_manifest(config, start, manifest);
  return manifest;
}

}  // namespace vorn
