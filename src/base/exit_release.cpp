#include "base/exit_release.hpp"

#include <mutex>
#include <vector>

namespace vorn::detail {

void keep_until_exit(std::shared_ptr<void> value) {
  // Never destroyed: its destructor would free the values at exit after all.
  static auto* const kept = new std::vector<std::shared_ptr<void>>;
  static std::mutex guard;
  const std::lock_guard lock(guard);
  kept->push_back(std::move(value));
}

}  // namespace vorn::detail
