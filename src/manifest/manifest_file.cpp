#include "manifest/manifest_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "base/file.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/output.hpp"
#include "base/signal_cleanup.hpp"
#include "manifest/manifest_json.hpp"

namespace vorn {

namespace fs = std::filesystem;

constexpr std::size_t kSaveBuffer = std::size_t{256} << 10;

namespace {

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents (0777 before the umask). An existing
// folder is fine; anything else under the name is the error of its mkdir.
Status make_folders(const fs::path& dir) {
  if (dir.empty() || is_folder(dir)) return {};
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto s = make_folders(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const int e = errno;
  if (e == EEXIST && is_folder(dir)) return {};
  return fail(os_error_text(e));
}

// The name of a save's temporary file: hidden, beside the file it replaces,
// and unique by its random part alone. It holds no process id: a process id
// tells nothing about a process in another PID namespace (a container and
// its host sharing the project folder), and older saves, which removed the
// files of process ids they did not find running, do not take this form for
// one of theirs.
std::string temporary_name(const fs::path& file) {
  std::random_device device;
  const std::uint64_t r = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return fmt::format(".{}.{:016x}.tmp", file.filename().native(), r);
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether `name` is one of temporary_name's names for `file_name`, or one of
// the names of older saves, which put their process id before the random
// part (".<file>.<pid>.<16 hexadecimal digits>.tmp").
bool is_temporary_name(std::string_view name, std::string_view file_name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kRandom = 16;
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return false;
  name.remove_prefix(1);
  if (!name.starts_with(file_name) || name.size() <= file_name.size() ||
      name[file_name.size()] != '.') {
    return false;
  }
  name.remove_prefix(file_name.size() + 1);
  name.remove_suffix(kEnd.size());
  if (name.size() < kRandom || !is_lower_hex(name.substr(name.size() - kRandom))) return false;
  if (name.size() == kRandom) return true;
  if (name.size() < kRandom + 2 || name[name.size() - kRandom - 1] != '.') return false;
  const std::string_view digits = name.substr(0, name.size() - kRandom - 1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return ec == std::errc() && end == digits.data() + digits.size() && pid > 0;
}

// Removes the temporary file `name` in the folder `dir` when no save holds
// it. A save holds a lock on its file from its creation until the file has
// taken the manifest's place or is gone (TempFile), and the system lets go
// of the lock when the process ends, however it ends and in whatever PID
// namespace it runs; so a file that can be locked is left over from a save
// that went (a crash, a kill -9, a power cut, or an older save, which took
// no lock). The file is removed while the lock is ours: a save that creates
// a file and has not locked it yet finds it gone once it has the lock, and
// starts again under a new name.
void remove_if_unlocked(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  const FileDescriptor file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  // A shared lock conflicts with the save's exclusive one and needs no more
  // than reading rights. One that cannot be had, because a save holds the
  // file or because the file system keeps no locks, leaves the file alone.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return;
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return;
  }
  ::unlinkat(dir, name, 0);
}

// Removes the temporary files of `file` that no save holds any more. Our own
// is not made yet.
void remove_stale_temporaries(const fs::path& file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string file_name = file.filename().native();
  while (const dirent* entry = ::readdir(d)) {
    if (is_temporary_name(entry->d_name, file_name)) remove_if_unlocked(::dirfd(d), entry->d_name);
  }
  ::closedir(d);
}

}  // namespace

namespace {

// A fresh file next to the one it will replace. Until `commit` renames it
// over the target, the target is untouched; a TempFile that is not
// committed removes itself. The file is locked from right after its
// creation until it has the target's place or is removed, which tells the
// saves of other processes that it is in use (remove_if_unlocked).
class TempFile {
 public:
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { abandon(); }

  static Result<std::unique_ptr<TempFile>> create(const fs::path& target, WriteCall write_call) {
    std::unique_ptr<TempFile> t(new TempFile(target, std::move(write_call)));
    constexpr int kAttempts = 8;
    for (int attempt = 0;; ++attempt) {
      t->path_ = target.parent_path() / temporary_name(target);
      // Registered before it exists, so that no moment of the file's life
      // goes unprotected.
      t->on_signal_ = RemoveOnSignal(t->path_);
      do {
        t->fd_ = ::open(t->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (t->fd_ < 0 && errno == EINTR);
      if (t->fd_ >= 0 && t->lock()) break;
      const int e = t->fd_ < 0 ? errno : ENOENT;
      if (t->fd_ >= 0) {
        // Another save's clean-up took the file in the moment between its
        // creation and our lock, and removed it: a new name, then.
        ::close(t->fd_);
        t->fd_ = -1;
      } else if (e != EEXIST) {
        attempt = kAttempts;
      }
      t->on_signal_.release();
      if (attempt >= kAttempts) {
        t->path_.clear();
        return fail(os_error_text(e));
      }
    }
    return t;
  }

  // The whole of `data`, retrying short and interrupted writes.
  Status write_all(std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = write_call_ ? write_call_(fd_, p, left) : ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      if (n == 0) return fail("failed to write whole buffer");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // No fsync: the file is rebuilt from the project on every query, so a
  // power cut costs at most one rebuild, while syncing would cost every save.
  //
  // An existing file is swapped with ours and then removed under our name:
  // readers see the old file or the new one as with a rename over it, but
  // ext4 treats a rename over a file as a save that wants its data on disk
  // and writes the new file's pages out inside the call, which takes longer
  // than writing them: replacing a 91 MB manifest took 20 ms with the swap
  // and 49 ms with a rename over it (bench/manifest_io, "file write").
  Status commit() {
    // Closing reports a failure to write the data back (NFS does so). A
    // duplicate is closed for it, so that the lock, which belongs to the open
    // file and not to one descriptor, is held until the file has its place.
    int closing = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (closing < 0) closing = std::exchange(fd_, -1);
    if (::close(closing) != 0 && errno != EINTR) return fail(os_error_text(errno));
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
      // The save is done; an old file that cannot be removed only stays
      // behind under the temporary name, where the next save removes it.
      ::unlink(path_.c_str());
      finish();
      return {};
    }
    // No file to swap with, or a file system without the swap.
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_error_text(errno));
    finish();
    return {};
  }

  // Removed while it is still locked, so that no clean-up takes it first.
  void abandon() {
    if (!path_.empty()) ::unlink(path_.c_str());
    finish();
  }

 private:
  TempFile(fs::path target, WriteCall write_call)
      : target_(std::move(target)), write_call_(std::move(write_call)) {}

  // Locks the newly created file; false when it was removed before the lock
  // was ours. The lock is waited for: the only other holders are clean-ups,
  // which let go at once. A file system without locks gives nothing to hold,
  // and no clean-up removes the file there either.
  bool lock() {
    int locked;
    do {
      locked = ::flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat st {};
    return locked != 0 || ::fstat(fd_, &st) != 0 || st.st_nlink > 0;
  }

  // The file is in its place or removed: no longer ours.
  void finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    on_signal_.release();
    path_.clear();
  }

  fs::path target_;
  fs::path path_;
  WriteCall write_call_;
  RemoveOnSignal on_signal_;
  int fd_ = -1;
};

}  // namespace

Status replace_file(const fs::path& file, std::string_view data, const WriteCall& write_call) {
  auto temp = TempFile::create(file, write_call);
  if (!temp) return std::unexpected(std::move(temp.error()));
  if (auto s = (*temp)->write_all(data); !s) return s;
  return (*temp)->commit();
}

Status save_manifest_with(const fs::path& project_path, const TarqManifest& manifest, bool verbose,
                          const WriteCall& write_call) {
  const fs::path dir = project_path / "target";
  // Failures are the system's messages as they are: callers and the error
  // report add nothing to them.
  if (auto s = make_folders(dir); !s) return s;
  const fs::path file = dir / "vorn_manifest.json";
  remove_stale_temporaries(file);
  auto temp = TempFile::create(file, write_call);
  if (!temp) return std::unexpected(std::move(temp.error()));
  // The text streams into the temporary file through a buffer that is
  // reused, rather than being held whole: fresh memory is what a large
  // manifest's save would otherwise spend most of its time on.
  Status written;
  JsonWriter w(JsonWriter::Style::Pretty, kSaveBuffer, [&](std::string_view piece) {
    written = (*temp)->write_all(piece);
    return written.has_value();
  });
  write_manifest(w, manifest);
  if (!w.flush()) return written;
  if (auto s = (*temp)->commit(); !s) return s;
  if (verbose) out().write("Manifest saved to target/vorn_manifest.json\n");
  return {};
}

Status save_manifest(const fs::path& project_path, const TarqManifest& manifest, bool verbose) {
  return save_manifest_with(project_path, manifest, verbose, {});
}

Result<TarqManifest> load_manifest(const fs::path& project_path) {
  const fs::path file = project_path / "target" / "vorn_manifest.json";
  const bool parallel = json_parallel_available();
  auto text = parallel ? read_json_file_in_parallel(file) : read_json_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  return manifest_from_padded_json(*text);
}

}  // namespace vorn
