#include "manifest/manifest_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/json_reader.hpp"
#include "base/output.hpp"

namespace vorn {

namespace fs = std::filesystem;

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

}  // namespace

Status replace_file(const fs::path& file, std::string_view data, const WriteCall& write_call) {
  const fs::path dir = file.parent_path();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / temporary_name(file);
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return fail(os_error_text(errno));
  }
  auto abandon = [&](std::string message) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write_call ? write_call(fd, p, left) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(os_error_text(errno));
    }
    if (n == 0) return abandon("failed to write whole buffer");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // No fsync: the file is rebuilt from the project on every query, so a
  // power cut costs at most one rebuild, while syncing would cost every save.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return abandon(os_error_text(errno));
  if (::rename(temp.c_str(), file.c_str()) != 0) return abandon(os_error_text(errno));
  return {};
}

Status save_manifest_with(const fs::path& project_path, const TarqManifest& manifest, bool verbose,
                          const WriteCall& write_call) {
  const fs::path dir = project_path / "target";
  if (auto s = make_folders(dir); !s) return s;
  const std::string text = manifest_to_json(manifest);
  if (auto s = replace_file(dir / "vorn_manifest.json", text, write_call); !s) return s;
  if (verbose) out().write("Manifest saved to target/vorn_manifest.json\n");
  return {};
}

Status save_manifest(const fs::path& project_path, const TarqManifest& manifest, bool verbose) {
  return save_manifest_with(project_path, manifest, verbose, {});
}

Result<TarqManifest> load_manifest(const fs::path& project_path) {
  auto text = read_json_file(project_path / "target" / "vorn_manifest.json");
  if (!text) return std::unexpected(std::move(text.error()));
  return manifest_from_padded_json(*text);
}

}  // namespace vorn
