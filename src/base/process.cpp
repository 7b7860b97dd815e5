/*
 * Finds programs on a PATH-style list and runs them with posix_spawn, never through a shell.
 * run_process_streaming opens two close-on-exec pipes and spawns the child with its output streams
 * on the pipes' write ends. It then closes its own copies of those ends, drains both read ends
 * with poll into the sinks, and reaps the child with waitpid. run_process does the same with sinks
 * that append to strings, and FdPair closes any descriptor still open on every return path.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vorn {

namespace {

// Closes the descriptors it holds when it goes out of scope.
struct FdPair {
  int fds[2] = {-1, -1};
  ~FdPair() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Sets found_file for any regular file, even one without execute permission, so the caller can
// answer EACCES instead of ENOENT.
bool is_executable_file(const std::string& candidate, bool& found_file) {
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  found_file = true;
  return ::access(candidate.c_str(), X_OK) == 0;
}

// Reads both pipes until each reaches its end, whichever fills first.
Status drain(int out_fd, int err_fd, const OutputSink& on_stdout, const OutputSink& on_stderr) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  const OutputSink* sinks[2] = {&on_stdout, &on_stderr};
  int open_count = 2;
  // One 64 KiB buffer serves both pipes; each sink gets its bytes before the next read overwrites
  // them.
  char buffer[1 << 16];
  while (open_count > 0) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // One read per ready descriptor per poll round, so a busy stream cannot starve the other.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(os_error_text(errno));
      }
      if (n == 0) {
        // poll ignores negative descriptors from now on.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (*sinks[i])(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_list) {
  if (name.empty()) return fail(os_error_text(ENOENT));
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(name), ec);
    if (ec) return fail(os_error_text(ec.value()));
    return absolute;
  }
  bool found_file = false;
  std::size_t start = 0;
  // The <= lets the entry after the last ':' be visited. For "/usr/bin::/bin" the entries are
  // "/usr/bin", then "" (skipped), then "/bin", after which start passes the size. An empty list
  // gives one empty entry and ends in ENOENT.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    // "/usr/bin" with "ls" gives "/usr/bin/ls", and "/opt/" gives "/opt/ls".
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate, found_file)) return std::filesystem::path(candidate);
  }
  return fail(os_error_text(found_file ? EACCES : ENOENT));
}

Result<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, path != nullptr ? std::string_view(path) : "/usr/bin:/bin");
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  ProcessOutput output;
  Result<ProcessExit> exit = run_process_streaming(
      spec, [&](std::string_view bytes) { output.stdout_bytes.append(bytes); },
      [&](std::string_view bytes) { output.stderr_bytes.append(bytes); });
  if (!exit) return std::unexpected(std::move(exit.error()));
  // Assigns only the ProcessExit base, keeping the collected bytes.
  static_cast<ProcessExit&>(output) = *exit;
  return output;
}

Result<ProcessExit> run_process_streaming(const ProcessSpec& spec, const OutputSink& on_stdout,
                                          const OutputSink& on_stderr) {
  FdPair out_pipe;
  FdPair err_pipe;
  // Close-on-exec keeps these descriptors out of every spawned program; dup2 onto 1 and 2 gives
  // the child copies without that flag.
  if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0) {
    return fail(os_error_text(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], STDERR_FILENO);
  std::string dir;
  if (spec.working_dir) {
    dir = spec.working_dir->string();
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }

  // We ignore SIGPIPE and SIGXFSZ ourselves; the child gets the usual
  // behaviour back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  // An empty mask, so the child starts with no signals blocked, whatever the spawning thread
  // blocks.
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 1);
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::string program = spec.program.string();
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, hence rc below.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // If the parent kept its write ends open, drain would never see end of file.
  out_pipe.close_end(1);
  err_pipe.close_end(1);
  if (rc != 0) return fail(os_error_text(rc));

  ProcessExit output;
  Status drained = drain(out_pipe.fds[0], err_pipe.fds[0], on_stdout, on_stderr);
  // Close our ends before waiting, so a child still writing gets EPIPE
  // instead of blocking forever when reading failed.
  out_pipe.close_end(0);
  err_pipe.close_end(0);

  int wstatus = 0;
  // Reaps the child even when draining failed; only EINTR is retried.
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  // A drain failure is reported only after the child has been reaped.
  if (!drained) return std::unexpected(drained.error());
  // With no flags, waitpid reports only termination, so one of exit_code and term_signal is set.
  if (WIFEXITED(wstatus)) output.exit_code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) output.term_signal = WTERMSIG(wstatus);
  return output;
}

}  // namespace vorn
