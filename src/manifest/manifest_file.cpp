#include "manifest/manifest_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <random>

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

std::string temporary_name(const fs::path& file) {
  std::random_device device;
  const std::uint64_t r = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return fmt::format(".{}.{}.{:016x}.tmp", file.filename().native(), ::getpid(), r);
}

// The process id in `name` when it is one of temporary_name's names for
// `file_name`, else 0.
pid_t temporary_owner(std::string_view name, std::string_view file_name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kRandom = 16;
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return 0;
  name.remove_prefix(1);
  if (!name.starts_with(file_name) || name.size() <= file_name.size() ||
      name[file_name.size()] != '.') {
    return 0;
  }
  name.remove_prefix(file_name.size() + 1);
  name.remove_suffix(kEnd.size());
  // <pid>.<16 hexadecimal digits>
  if (name.size() < kRandom + 2 || name[name.size() - kRandom - 1] != '.') return 0;
  for (char c : name.substr(name.size() - kRandom)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  const std::string_view digits = name.substr(0, name.size() - kRandom - 1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
  return pid;
}

// Removes the temporary files of `file` that saves of processes which no
// longer exist left in its folder (a crash, a kill -9, a power cut). One of
// a live process, ours included, may be a save in progress and stays.
void remove_stale_temporaries(const fs::path& file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string file_name = file.filename().native();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(d)) {
    const pid_t pid = temporary_owner(entry->d_name, file_name);
    if (pid == 0 || pid == self) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), entry->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

namespace {

// A fresh file next to the one it will replace. Until `commit` renames it
// over the target, the target is untouched; a TempFile that is not
// committed removes itself.
class TempFile {
 public:
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { abandon(); }

  static Result<std::unique_ptr<TempFile>> create(const fs::path& target, WriteCall write_call) {
    std::unique_ptr<TempFile> t(new TempFile(target, std::move(write_call)));
    for (int attempt = 0; t->fd_ < 0; ++attempt) {
      t->path_ = target.parent_path() / temporary_name(target);
      // Registered before it exists, so that no moment of the file's life
      // goes unprotected.
      t->on_signal_ = RemoveOnSignal(t->path_);
      do {
        t->fd_ = ::open(t->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (t->fd_ < 0 && errno == EINTR);
      if (t->fd_ < 0) {
        const int e = errno;
        t->on_signal_.release();
        if (e != EEXIST || attempt == 8) {
          t->path_.clear();
          return fail(os_error_text(e));
        }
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
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return fail(os_error_text(errno));
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
      // The save is done; an old file that cannot be removed only stays
      // behind under the temporary name.
      ::unlink(path_.c_str());
      on_signal_.release();
      path_.clear();
      return {};
    }
    // No file to swap with, or a file system without the swap.
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_error_text(errno));
    on_signal_.release();
    path_.clear();
    return {};
  }

  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    on_signal_.release();
    path_.clear();
  }

 private:
  TempFile(fs::path target, WriteCall write_call)
      : target_(std::move(target)), write_call_(std::move(write_call)) {}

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
