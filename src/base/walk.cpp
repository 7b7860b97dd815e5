#include "base/walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/utf8.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

OpenDirFunction g_open_dir = &::opendir;

std::unexpected<Error> io_error(const fs::path& path, int errnum) {
  return fail("IO error for operation on {}: {}", to_lossy_utf8(path.native()),
              os_error_text(errnum));
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

struct Walker {
  const std::function<WalkAction(const WalkEntry&)>& visit;
  std::string relative;  // grows and shrinks as the walk descends

  Status walk_folder(const fs::path& folder, int depth) {
    DIR* dir = g_open_dir(folder.c_str());
    if (dir == nullptr) return io_error(folder, errno);
    Status status;
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir);
      if (ent == nullptr) {
        if (errno != 0) status = io_error(folder, errno);
        break;
      }
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      fs::path path = folder / name;
      EntryKind kind = EntryKind::Other;
      switch (ent->d_type) {
        case DT_REG:
          kind = EntryKind::File;
          break;
        case DT_DIR:
          kind = EntryKind::Directory;
          break;
        case DT_LNK:
          kind = EntryKind::Symlink;
          break;
        case DT_UNKNOWN: {
          // Some file systems do not fill d_type; ask without following links.
          struct stat st {};
          if (::lstat(path.c_str(), &st) != 0) {
            status = io_error(path, errno);
            break;
          }
          kind = kind_of_mode(st.st_mode);
          break;
        }
        default:
          kind = EntryKind::Other;
          break;
      }
      if (!status) break;
      const std::size_t old_size = relative.size();
      if (!relative.empty()) relative += '/';
      relative += name;
      const WalkEntry entry{path, relative, name, kind, depth};
      const WalkAction action = visit(entry);
      if (kind == EntryKind::Directory && action == WalkAction::Enter) {
        status = walk_folder(path, depth + 1);
      }
      relative.resize(old_size);
      if (!status) break;
    }
    ::closedir(dir);
    return status;
  }
};

}  // namespace

OpenDirFunction set_open_dir_function(OpenDirFunction fn) {
  OpenDirFunction old = g_open_dir;
  g_open_dir = fn != nullptr ? fn : &::opendir;
  return old;
}

Status walk_tree(const fs::path& root, const std::function<WalkAction(const WalkEntry&)>& visit) {
  // The root is followed when it is a link; anything that is not a folder
  // has nothing below it.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return io_error(root, errno);
  if (!S_ISDIR(st.st_mode)) return {};
  Walker walker{visit, {}};
  return walker.walk_folder(root, 1);
}

}  // namespace vorn
