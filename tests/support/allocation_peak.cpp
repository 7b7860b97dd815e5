/*
 * Replaces the program's global operator new and delete (plain, array and nothrow forms) with
 * versions that allocate through malloc and add each block's usable size to a shared atomic count
 * of held bytes. Each allocation also raises a peak count whenever the held total passes it. The
 * three exported functions read the held total, read the peak, and restart the peak at the current
 * total.
 */
#include "support/allocation_peak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vorn::testing {

namespace {

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void* counted_new(std::size_t size) {
  // A zero-byte request asks malloc for one byte, so a successful new never returns null.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Counts the usable size malloc reports, which can exceed the request; delete subtracts that
  // same figure, so held bytes return exactly to their earlier value. fetch_add returns the prior
  // total, hence the second addition.
  const std::size_t held = g_held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once the stored peak is at least this
  // thread's total.
  while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_delete(void* p) {
  if (p == nullptr) return;
  g_held.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

std::size_t allocated_bytes() {
  return g_held.load();
}

void reset_allocation_peak() {
  // After this call, the peak minus `allocated_bytes()` at reset is the most an operation added.
  g_peak.store(g_held.load());
}

std::size_t allocation_peak() {
  return g_peak.load();
}

}  // namespace vorn::testing

void* operator new(std::size_t size) {
  return vorn::testing::counted_new(size);
}
void* operator new[](std::size_t size) {
  return vorn::testing::counted_new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return vorn::testing::counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return vorn::testing::counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  vorn::testing::counted_delete(p);
}
void operator delete[](void* p) noexcept {
  vorn::testing::counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  vorn::testing::counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  vorn::testing::counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  vorn::testing::counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  vorn::testing::counted_delete(p);
}
