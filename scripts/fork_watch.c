/* A preloaded library that notes every fork(): the number of threads the
 * process had, its command line, and, in the child, whether it then calls
 * exec. Built and used by scripts/watch-forks; it writes one line per event
 * to the file FORK_WATCH_LOG names, each line one write(2) on a descriptor
 * opened for appending, so that lines of many processes never mix.
 *
 * The child writes both its lines itself, in order, with plain system calls
 * (open, write, close are async-signal-safe): what it needs from before the
 * fork (the thread count, the command line) was read by the parent and is
 * in the child's copy of its memory.
 *
 * vfork() is not watched (a wrapper cannot return into a vfork child), nor
 * is posix_spawn(): both children exec or end by design. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static int count_threads(void) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == NULL) return -1;
  int n = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

/* The command line, its arguments separated by spaces, cut at `size`. */
static void read_cmdline(char* buf, size_t size) {
  buf[0] = '\0';
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\0' || buf[i] == '\n') buf[i] = ' ';
  }
  buf[n] = '\0';
}

static void put_number(char** at, long v) {
  char digits[24];
  int k = 0;
  if (v < 0) {
    *(*at)++ = '-';
    v = -v;
  }
  do {
    digits[k++] = (char)('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (k > 0) *(*at)++ = digits[--k];
}

static void put_text(char** at, const char* end, const char* text) {
  while (*text != '\0' && *at < end) *(*at)++ = *text++;
}

/* One line: "<event> pid=<pid> parent=<ppid> threads=<n> <cmdline>". */
static void note(const char* event, int threads, const char* cmdline) {
  const char* path = getenv("FORK_WATCH_LOG");
  if (path == NULL) return;
  char line[4096];
  char* at = line;
  const char* end = line + sizeof line - 1;
  put_text(&at, end, event);
  put_text(&at, end, " pid=");
  put_number(&at, getpid());
  put_text(&at, end, " parent=");
  put_number(&at, getppid());
  put_text(&at, end, " threads=");
  put_number(&at, threads);
  put_text(&at, end, " ");
  put_text(&at, end, cmdline);
  *at++ = '\n';
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)(at - line));
  close(fd);
}

/* Set in a child by the fork that made it: its parent's thread count. */
static int forked_with_threads = 0;
static char forked_cmdline[2048];

static void before_fork(int* threads) {
  *threads = count_threads();
  read_cmdline(forked_cmdline, sizeof forked_cmdline);
}

static void in_child(int threads) {
  forked_with_threads = threads;
  note("fork", threads, forked_cmdline);
}

static void before_exec(void) {
  if (forked_with_threads != 0) note("exec", forked_with_threads, forked_cmdline);
}

pid_t fork(void) {
  static pid_t (*real)(void);
  if (real == NULL) real = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
  int threads;
  before_fork(&threads);
  pid_t pid = real();
  if (pid == 0) in_child(threads);
  return pid;
}

pid_t forkpty(int* amaster, char* name, const struct termios* termp,
              const struct winsize* winp) {
  static pid_t (*real)(int*, char*, const struct termios*, const struct winsize*);
  if (real == NULL) real = dlsym(RTLD_NEXT, "forkpty");
  int threads;
  before_fork(&threads);
  pid_t pid = real(amaster, name, termp, winp);
  if (pid == 0) in_child(threads);
  return pid;
}

#define EXEC_WRAPPER(name, params, args)                 \
  int name params {                                      \
    static int(*real) params;                            \
    if (real == NULL) real = dlsym(RTLD_NEXT, #name);    \
    before_exec();                                       \
    return real args;                                    \
  }

EXEC_WRAPPER(execve, (const char* p, char* const a[], char* const e[]), (p, a, e))
EXEC_WRAPPER(execv, (const char* p, char* const a[]), (p, a))
EXEC_WRAPPER(execvp, (const char* p, char* const a[]), (p, a))
EXEC_WRAPPER(execvpe, (const char* p, char* const a[], char* const e[]), (p, a, e))
EXEC_WRAPPER(fexecve, (int fd, char* const a[], char* const e[]), (fd, a, e))

/* The list forms, as the vector forms they are, on the stack: the child of
 * a fork may not allocate. */
#define GATHER(first, last, argv)                     \
  va_list ap;                                         \
  va_start(ap, last);                                 \
  size_t n = 1;                                       \
  va_list count;                                      \
  va_copy(count, ap);                                 \
  while (va_arg(count, char*) != NULL) ++n;           \
  va_end(count);                                      \
  char* argv[n + 1];                                  \
  argv[0] = (char*)(first);                           \
  for (size_t i = 1; i <= n; ++i) argv[i] = va_arg(ap, char*);

int execl(const char* path, const char* arg, ...) {
  GATHER(arg, arg, argv)
  va_end(ap);
  return execv(path, argv);
}

int execlp(const char* file, const char* arg, ...) {
  GATHER(arg, arg, argv)
  va_end(ap);
  return execvp(file, argv);
}

int execle(const char* path, const char* arg, ...) {
  GATHER(arg, arg, argv)
  char** envp = va_arg(ap, char**);
  va_end(ap);
  return execve(path, argv, envp);
}
