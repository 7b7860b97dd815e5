#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/out_of_memory.hpp"
#include "base/signal_cleanup.hpp"
#include "cli/cli_main.hpp"

// The executable may be linked with mimalloc or with another allocator; weak
// references find out which without a build switch.
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_option_set
#pragma weak mi_manage_os_memory
#pragma weak mi_register_error
#define VORN_MIMALLOC 1
// The version is written as major and two digits (2.0.9 is 209, 3.0.1 is
// 301) or, from 3.6 on, as major and four digits (3.6.0 is 30600).
#if MI_MALLOC_VERSION >= 10000
#define VORN_MIMALLOC_MAJOR (MI_MALLOC_VERSION / 10000)
#else
#define VORN_MIMALLOC_MAJOR (MI_MALLOC_VERSION / 100)
#endif
#endif

namespace {

#ifdef VORN_MIMALLOC
// mimalloc's operator new does not ask the new handler: when memory runs out
// it tells its error hook, then aborts.
void on_allocator_error(int error, void*) {
  if (error == ENOMEM) vorn::exit_out_of_memory();
}

// The first touch of fresh memory was the largest cost of a build: about
// 20,000 page faults on 10,000 models, a third of its processor time. Large
// OS pages (transparent huge pages where the system offers them) bring that
// to about 500 faults, for some 17 MiB more at the peak (DESIGN.md, "Memory
// and speed"). How to get them differs between the major versions.
#if VORN_MIMALLOC_MAJOR < 3
// mimalloc 2 asks for large pages for every 32 MiB segment it maps once the
// option is on, but commits a thread's first segments in 64 KiB steps, which
// keeps the kernel from giving them: every segment is committed at once.
void ask_for_large_pages() {
  if (&mi_option_set == nullptr) return;
  mi_option_set(mi_option_large_os_pages, 1);
  mi_option_set(mi_option_eager_commit_delay, 0);
}
#else
// mimalloc 3 takes every heap from arenas of 1 GiB that it reserves when it
// first allocates. 3.0 never advises them for transparent huge pages (3.6
// does): where the system gives those only on request ("madvise", a common
// default), every 4 KiB of the heap was a fault of its own, 17,600 on 10,000
// models, and the build took 1.8 times the processor time it takes with
// mimalloc 2. None of its options changes that (large pages, eager commit of
// arenas or pages, the arena's size, reserved memory), so it is given its
// first arena: as much address space as it would reserve, aligned to large
// pages and advised. Where the system does not overcommit it would not
// commit its arenas at once, and this one, committed, is not handed over.
constexpr std::size_t kArenaSize = std::size_t{1} << 30;
constexpr std::size_t kLargePage = std::size_t{2} << 20;

bool system_overcommits() {
  int fd = open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char mode = 0;
  ssize_t got = read(fd, &mode, 1);
  close(fd);
  return got == 1 && mode != '2';
}

// Under a limit of address space (ulimit -v) arenas of 1 GiB would take most
// of it, or not fit, and leave the threads' stacks none: there every arena,
// this one and the allocator's own, is an eighth of the limit.
std::size_t arena_size() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kArenaSize;
  return std::min<std::size_t>(kArenaSize, limit.rlim_cur / 8 / kLargePage * kLargePage);
}

void ask_for_large_pages() {
  const std::size_t size = arena_size();
  if (size < kArenaSize && &mi_option_set != nullptr) {
    mi_option_set(mi_option_arena_reserve, static_cast<long>(std::max(size, kLargePage) >> 10));
  }
  if (size == 0 || &mi_manage_os_memory == nullptr || !system_overcommits()) return;
  void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return;
  auto* base = static_cast<char*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t head = (kLargePage - address % kLargePage) % kLargePage;
  char* arena = base + head;
  if (head > 0) munmap(base, head);
  munmap(arena + size, kLargePage - head);
  // Without transparent huge pages the advice fails, and the arena is as
  // good as one of the allocator's own.
  madvise(arena, size, MADV_HUGEPAGE);
  if (!mi_manage_os_memory(arena, size, /*is_committed=*/true, /*is_pinned=*/false,
                           /*is_zero=*/true, /*numa_node=*/-1)) {
    munmap(arena, size);
  }
}
#endif

void configure_allocator() {
  ask_for_large_pages();
  if (&mi_register_error != nullptr) mi_register_error(on_allocator_error, nullptr);
}

// The allocator reads the large-page option when it starts, in its own
// library's initializer, and reserves its first arena at its first
// allocation: only the executable's pre-initialization functions run before
// both.
[[gnu::section(".preinit_array"), gnu::used]] void (*const allocator_setup)() = configure_allocator;
#endif

// A standard stream that was closed when the process started is opened on the
// null device: otherwise the next file opened would take its number, and a
// report would be written into that file.
void reopen_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_streams();
  // A reader that goes away shows up as a failed write, not as the end of the
  // process; so does a file that reaches the size limit (EFBIG).
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C, SIGTERM or SIGHUP during a save leaves no temporary file behind.
  vorn::install_signal_cleanup();
  // Memory that runs out ends the command with a report, on any thread.
  vorn::install_out_of_memory_exit();
  return vorn::cli::cli_main(argc, argv);
}
