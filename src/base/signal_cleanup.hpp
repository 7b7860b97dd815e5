#pragma once

// Files that must not outlive an interrupted process: while one is
// registered, SIGINT, SIGTERM and SIGHUP remove it before the process ends
// as the signal would have ended it.

#include <filesystem>

namespace vorn {

// Installs the handlers, once per process; a signal that the process was
// started ignoring (nohup) stays ignored. Without this call registering a
// file does nothing.
void install_signal_cleanup();

// Registers `path` for removal on those signals until destroyed or
// released. The handler only unlinks paths prepared here and then re-raises
// the signal with its default action, so it is safe whatever the process
// was doing. A path too long to hold, or more files at once than there is
// room for, goes unprotected.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  explicit RemoveOnSignal(const std::filesystem::path& path);
  ~RemoveOnSignal() { release(); }
  RemoveOnSignal(RemoveOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // The file is no longer ours to remove (renamed, or removed already).
  void release();

 private:
  int slot_ = -1;
};

// Removes the files registered now, as the handlers do, for a process that
// ends at once without unwinding. Allocates nothing; safe on any thread.
void remove_registered_files() noexcept;

}  // namespace vorn
