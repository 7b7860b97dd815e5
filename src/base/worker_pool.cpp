#include "base/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vorn {

namespace {

struct Job {
  const std::function<void(std::size_t)>* fn;
  std::size_t count;
  std::size_t helpers_wanted;  // workers that may still join
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;  // guarded by the pool mutex
  std::exception_ptr error;  // guarded by the pool mutex
  std::condition_variable done;
};

std::mutex g_config_mutex;
std::size_t g_requested_size = 0;
std::atomic<bool> g_created{false};

}  // namespace

struct WorkerPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;
  bool stopping = false;
  // Threads that take part in jobs, the calling thread counted; workers
  // 1 .. active - 1 do. Changed under the mutex.
  std::atomic<std::size_t> active{1};

  // Works on `job` until no item is left; returns how many items it ran.
  void run_items(Job& job) {
    std::size_t ran = 0;
    std::exception_ptr error;
    for (;;) {
      const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job.count) break;
      try {
        (*job.fn)(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      ++ran;
    }
    std::lock_guard lock(mutex);
    if (error && !job.error) job.error = error;
    job.finished += ran;
    if (job.finished == job.count) job.done.notify_all();
  }

  void worker_loop(std::size_t index) {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] {
        return stopping || (!jobs.empty() && index < active.load(std::memory_order_relaxed));
      });
      if (stopping) return;
      std::shared_ptr<Job> job = jobs.front();
      if (--job->helpers_wanted == 0 || job->next.load(std::memory_order_relaxed) >= job->count) {
        jobs.pop_front();
      }
      lock.unlock();
      run_items(*job);
      lock.lock();
    }
  }
};

WorkerPool::WorkerPool(std::size_t threads, ThreadStarter start) : impl_(new Impl) {
  if (!start) start = [](std::function<void()> body) { return std::thread(std::move(body)); };
  const std::size_t helpers = threads > 1 ? threads - 1 : 0;
  threads_.reserve(helpers);
  // The destructor does not run for a half-built pool: the threads started
  // so far would sleep in it for ever, and end the process as joinable
  // threads when it exits.
  try {
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        threads_.push_back(start([this, index = i + 1] { impl_->worker_loop(index); }));
      } catch (const std::system_error& e) {
        const std::error_category& category = e.code().category();
        const bool os = category == std::generic_category() || category == std::system_category();
        throw ErrorException(
            Error(fmt::format("Failed to start thread {}/{} of the worker pool", i + 1, helpers),
                  {os ? os_error_text(e.code().value()) : e.what()}));
      }
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
  impl_->active.store(threads_.size() + 1);
}

std::size_t WorkerPool::size() const {
  return impl_->active.load(std::memory_order_relaxed);
}

std::size_t WorkerPool::limit(std::size_t threads) {
  std::lock_guard lock(impl_->mutex);
  const std::size_t before = impl_->active.load(std::memory_order_relaxed);
  impl_->active.store(std::clamp<std::size_t>(threads, 1, threads_.size() + 1),
                      std::memory_order_relaxed);
  // Workers let in again look at the queue.
  impl_->wake.notify_all();
  return before;
}

WorkerPool::~WorkerPool() {
  stop_and_join();
}

void WorkerPool::stop_and_join() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  delete impl_;
  impl_ = nullptr;
}

bool WorkerPool::set_size(std::size_t threads) {
  std::lock_guard lock(g_config_mutex);
  if (g_created.load()) return false;
  g_requested_size = threads;
  return true;
}

WorkerPool& WorkerPool::global() {
  static WorkerPool* pool = [] {
    std::lock_guard lock(g_config_mutex);
    std::size_t n = g_requested_size;
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    g_created.store(true);
    // Never destroyed: workers may be asleep in it while the process exits.
    return new WorkerPool(n);
  }();
  return *pool;
}

void WorkerPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn,
                                std::size_t max_concurrency) {
  if (n == 0) return;
  std::size_t parallel = max_concurrency == 0 ? size() : std::min(max_concurrency, size());
  parallel = std::min(parallel, n);
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = n;
  job->helpers_wanted = parallel - 1;
  if (parallel > 1) {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->jobs.push_back(job);
    }
    impl_->wake.notify_all();
  }
  impl_->run_items(*job);
  std::unique_lock lock(impl_->mutex);
  job->done.wait(lock, [&] { return job->finished == job->count; });
  // The job may still be queued when the caller ran every item itself.
  auto it = std::find(impl_->jobs.begin(), impl_->jobs.end(), job);
  if (it != impl_->jobs.end()) impl_->jobs.erase(it);
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace vorn
