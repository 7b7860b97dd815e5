#include "base/walk.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <string>

#include "base/file.hpp"
#include "base/worker_pool.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

OpenDirFunction g_open_dir = &::opendir;

std::unexpected<Error> io_error(std::string_view path, int errnum) {
  return fail(file_io_error(path, os_error_text(errnum)));
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// Lists one folder in the order the system gives, calling
// `on_entry(name, path, kind)` for every entry until it fails; returns the
// failure that ended the listing, if any.
template <typename OnEntry>
Status list_folder(const std::string& folder, OnEntry&& on_entry) {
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
    // As folder / name.
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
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
    status = on_entry(name, std::move(path), kind);
    if (!status) break;
  }
  ::closedir(dir);
  return status;
}

struct Walker {
  const std::function<WalkAction(const WalkEntry&)>& visit;
  std::string relative;  // grows and shrinks as the walk descends

  Status walk_folder(const std::string& folder, int depth) {
    return list_folder(folder, [&](std::string_view name, std::string path, EntryKind kind) {
      const std::size_t old_size = relative.size();
      if (!relative.empty()) relative += '/';
      relative += name;
      const WalkEntry entry{path, relative, name, kind, depth};
      const WalkAction action = visit(entry);
      Status status;
      if (kind == EntryKind::Directory && action == WalkAction::Enter) {
        status = walk_folder(path, depth + 1);
      }
      relative.resize(old_size);
      return status;
    });
  }
};

// The parallel walk lists folders level by level; each listing keeps, in the
// system's order, the entries it keeps and the folders it enters, so that the
// walk order can be put together afterwards.
constexpr std::size_t kNoChild = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kPendingChild = kNoChild - 1;

struct Folder {
  std::string path;
  std::string relative;
  int depth;
};

struct Listing {
  struct Item {
    int tag;
    std::string path;
    std::size_t child;  // index of the entered folder's listing, or kNoChild
  };
  std::vector<Item> items;
  std::vector<Folder> entered;  // the folders of the items marked kPendingChild
  Status status;                // the failure that ended this listing
};

void list_for_parallel_walk(const Folder& folder, const WalkClassifier& classify,
                            Listing& listing) {
  std::string relative = folder.relative;
  if (!relative.empty()) relative += '/';
  const std::size_t base = relative.size();
  listing.status = list_folder(
      folder.path, [&](std::string_view name, std::string path, EntryKind kind) -> Status {
        relative.resize(base);
        relative += name;
        int tag = -1;
        const WalkAction action =
            classify(WalkEntry{path, relative, name, kind, folder.depth}, tag);
        const bool enter = kind == EntryKind::Directory && action == WalkAction::Enter;
        if (tag < 0 && !enter) return {};
        if (enter) {
          listing.items.push_back({tag, tag >= 0 ? path : std::string(), kPendingChild});
          listing.entered.push_back({std::move(path), relative, folder.depth + 1});
        } else {
          listing.items.push_back({tag, std::move(path), kNoChild});
        }
        return {};
      });
}

// Appends the kept entries below listing `index` in walk order; stops at the
// first failure in that order.
Status collect_walk(std::vector<Listing>& listings, std::size_t index, std::vector<WalkItem>& out) {
  Listing& listing = listings[index];
  for (Listing::Item& item : listing.items) {
    if (item.tag >= 0) out.push_back({item.tag, std::move(item.path)});
    if (item.child != kNoChild) {
      if (Status status = collect_walk(listings, item.child, out); !status) return status;
    }
  }
  return std::move(listing.status);
}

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
  if (::stat(root.c_str(), &st) != 0) return io_error(root.native(), errno);
  if (!S_ISDIR(st.st_mode)) return {};
  Walker walker{visit, {}};
  return walker.walk_folder(root.native(), 1);
}

Result<std::vector<WalkItem>> walk_tree_parallel(const fs::path& root,
                                                 const WalkClassifier& classify) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return io_error(root.native(), errno);
  if (!S_ISDIR(st.st_mode)) return std::vector<WalkItem>{};
  std::vector<Folder> folders;
  folders.push_back({root.native(), {}, 1});
  std::vector<Listing> listings;
  std::size_t kept = 0;
  for (std::size_t begin = 0; begin < folders.size();) {
    const std::size_t end = folders.size();
    listings.resize(end);
    WorkerPool::global().for_each_index(end - begin, [&](std::size_t i) {
      list_for_parallel_walk(folders[begin + i], classify, listings[begin + i]);
    });
    for (std::size_t f = begin; f < end; ++f) {
      Listing& listing = listings[f];
      std::size_t next = 0;
      for (Listing::Item& item : listing.items) {
        if (item.tag >= 0) ++kept;
        if (item.child != kPendingChild) continue;
        item.child = folders.size();
        folders.push_back(std::move(listing.entered[next++]));
      }
      listing.entered = {};
    }
    begin = end;
  }
  std::vector<WalkItem> out;
  out.reserve(kept);
  if (Status status = collect_walk(listings, 0, out); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

}  // namespace vorn
