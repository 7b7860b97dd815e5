#pragma once

// Recursive directory walking over opendir/readdir: depth first, a folder
// before its contents, the entries of a folder in the order the system lists
// them. Symbolic links are reported as links and never followed (only the
// root is followed when it is one).

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vorn {

enum class EntryKind { File, Directory, Symlink, Other };

struct WalkEntry {
  const std::string& path;    // the root joined with the entry's path below it
  std::string_view relative;  // the path below the root, "/"-separated, as bytes
  std::string_view name;      // the last component, as bytes
  EntryKind kind;
  int depth;  // 1 for the root's own entries
};

// What the visitor wants done with a folder: enter it or pass over it.
enum class WalkAction { Enter, Skip };

// Walks everything below `root` (the root itself is not reported). A failure
// to list a folder ends the walk with "IO error for operation on {path}:
// {system error}".
Status walk_tree(const std::filesystem::path& root,
                 const std::function<WalkAction(const WalkEntry&)>& visit);

// An entry kept by walk_tree_parallel: the tag its classifier gave it and its
// path (as WalkEntry::path). Paths are kept as text: a std::filesystem::path
// also keeps its parsed components, about 500 bytes for a path ten folders
// deep (5.6 MB of a 10,000-model project's 10,600 paths).
struct WalkItem {
  int tag;
  std::string path;
};

// Decides, like a walk_tree visitor, whether to enter a folder, and keeps an
// entry by setting `tag` to a value of 0 or more (it starts at -1: not kept).
using WalkClassifier = std::function<WalkAction(const WalkEntry& entry, int& tag)>;

// The walk of walk_tree, with the folders listed on the worker pool: the
// classifier runs on worker threads, concurrently for entries of different
// folders, so it may only look at the entry it is given. The kept entries come
// back in exactly the order walk_tree would visit them, and a failure is the
// one walk_tree would end with (the first in that order).
Result<std::vector<WalkItem>> walk_tree_parallel(const std::filesystem::path& root,
                                                 const WalkClassifier& classify);

// The function used to open folders. Tests replace it to make a folder fail
// to open (permissions cannot do that for a root user); returns the previous
// one. Not thread-safe: set it before walking.
using OpenDirFunction = DIR* (*)(const char* path);
OpenDirFunction set_open_dir_function(OpenDirFunction fn);

}  // namespace vorn
