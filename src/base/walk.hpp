#pragma once

// Recursive directory walking over opendir/readdir: depth first, a folder
// before its contents, the entries of a folder in the order the system lists
// them. Symbolic links are reported as links and never followed (only the
// root is followed when it is one).

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace vorn {

enum class EntryKind { File, Directory, Symlink, Other };

struct WalkEntry {
  const std::filesystem::path& path;  // the root joined with the entry's path below it
  std::string_view relative;          // the path below the root, "/"-separated, as bytes
  std::string_view name;              // the last component, as bytes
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

// The function used to open folders. Tests replace it to make a folder fail
// to open (permissions cannot do that for a root user); returns the previous
// one. Not thread-safe: set it before walking.
using OpenDirFunction = DIR* (*)(const char* path);
OpenDirFunction set_open_dir_function(OpenDirFunction fn);

}  // namespace vorn
