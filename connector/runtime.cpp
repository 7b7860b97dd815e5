/*
 * Runs tasks on a fixed pool of worker threads that share one RuntimeCore, made up of a mutex, a
 * queue and a condition variable. post() queues a task, or cancels it once stopping is set.
 * Workers pop tasks and run them outside the lock. wait() lets a worker run queued tasks while it
 * waits for a condition published through complete() or wake(). Stopping cancels and drops every
 * queued task, then joins the workers; clocks, including a virtual one whose sleeps return at
 * once, and a closable counting Semaphore complete the runtime.
 */
#include "connector/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace vorn::connector {

namespace {

// The runtime whose worker the current thread is, if any.
thread_local detail::RuntimeCore* current_core = nullptr;
// How many waits of the current worker are running tasks inside each other.
thread_local int help_depth = 0;
// Each nested wait holds a task's stack frames; this bounds the stack.
constexpr int kMaxHelpDepth = 64;

class SystemClock final : public RuntimeClock {
 public:
  // The steady clock is used so that a change of wall-clock time does not move deadlines.
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<RuntimeClock> system_clock() {
  // There is one instance for the process, built on first use.
  static const std::shared_ptr<RuntimeClock> clock = std::make_shared<SystemClock>();
  return clock;
}

RuntimeClock::time_point VirtualClock::now() {
  std::scoped_lock lock(mutex_);
  return now_;
}

void VirtualClock::sleep_until(time_point deadline) {
  std::scoped_lock lock(mutex_);
  // This never blocks. now jumps to the deadline unless it is already past it, so time never goes
  // back, and the sleep is counted.
  now_ = std::max(now_, deadline);
  ++sleeps_;
}

void VirtualClock::advance(duration by) {
  std::scoped_lock lock(mutex_);
  now_ += by;
}

std::size_t VirtualClock::sleeps() const {
  std::scoped_lock lock(mutex_);
  return sleeps_;
}

namespace detail {

std::string describe_exception(std::exception_ptr error) {
  try {
    // The exception is rethrown to reach what() of a std::exception; anything else has no text.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void RuntimeCore::post(std::unique_ptr<QueuedTask> task) {
  {
    std::scoped_lock lock(mutex);
    // Once stopping is set, no worker would take the task, so it is cancelled under the lock
    // instead. The notify comes after the lock is released.
    if (stopping) {
      task->cancel_locked();
    } else {
      queue.push_back(std::move(task));
    }
  }
  changed.notify_all();
}

void RuntimeCore::wait(const std::function<bool()>& ready) {
  // Only a thread of this runtime may run its tasks while waiting, and only up to kMaxHelpDepth
  // nested waits; past that, it blocks. Without this, a worker waiting on a queued task could wait
  // forever if every worker were waiting.
  const bool help = on_own_worker() && help_depth < kMaxHelpDepth;
  std::unique_lock lock(mutex);
  // ready() is called with the mutex held, so it must not take this mutex itself.
  while (!ready()) {
    if (help && !queue.empty()) {
      std::unique_ptr<QueuedTask> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      ++help_depth;
      // The task runs unlocked so other threads can post and complete in the meantime. It is
      // destroyed before the lock is taken again.
      task->run();
      --help_depth;
      task.reset();
      lock.lock();
      continue;
    }
    changed.wait(lock);
  }
}

void RuntimeCore::wake() {
  { std::scoped_lock lock(mutex); }
  changed.notify_all();
}

void RuntimeCore::complete(const std::function<void()>& publish) {
  {
    std::scoped_lock lock(mutex);
    // Publishing under the lock makes the change visible to the ready() checks in wait().
    publish();
  }
  changed.notify_all();
}

bool RuntimeCore::on_own_worker() const {
  return current_core == this;
}

}  // namespace detail

std::optional<HelpingWait> HelpingWait::on_current_worker() {
  if (current_core == nullptr) return std::nullopt;
  // The shared pointer keeps the core alive for as long as the wait holds it.
  return HelpingWait(current_core->shared_from_this());
}

std::function<void()> HelpingWait::waker() const {
  return [core = core_] { core->wake(); };
}

Runtime::Runtime(std::size_t workers, std::shared_ptr<RuntimeClock> clock)
    : Runtime(workers, RuntimeOptions{std::move(clock), nullptr}) {}

Runtime::Runtime(std::size_t workers, RuntimeOptions options)
    : core_(std::make_shared<detail::RuntimeCore>()),
      clock_(options.clock ? std::move(options.clock) : system_clock()) {
  // Zero workers is raised to one, so posted tasks always have a thread to run on.
  workers = std::max<std::size_t>(workers, 1);
  threads_.reserve(workers);
  const ThreadStarter start =
      options.start_thread ? std::move(options.start_thread) : [](std::function<void()> body) {
        return std::thread(std::move(body));
      };
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      threads_.push_back(start([core = core_.get()] {
        // This marks the thread as this core's worker for wait() and HelpingWait.
        current_core = core;
        std::unique_lock lock(core->mutex);
        while (true) {
          // Queued tasks are taken before stopping is checked. stop_and_join empties the queue
          // when it sets stopping, so by then nothing is left to run.
          if (!core->queue.empty()) {
            std::unique_ptr<detail::QueuedTask> task = std::move(core->queue.front());
            core->queue.pop_front();
            lock.unlock();
            task->run();
            task.reset();
            lock.lock();
            continue;
          }
          if (core->stopping) break;
          core->changed.wait(lock);
        }
        current_core = nullptr;
      }));
    }
  } catch (...) {
    // The destructor does not run for a half-built object, and a joinable
    // thread left behind would end the process.
    stop_and_join();
    throw;
  }
}

Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t workers, RuntimeOptions options) {
  try {
    return std::make_unique<Runtime>(workers, std::move(options));
  } catch (const std::system_error& e) {
    const std::error_category& category = e.code().category();
    // Operating-system errors get the system's text for their code, and others keep what().
    if (category == std::generic_category() || category == std::system_category()) {
      return fail(os_error_text(e.code().value()));
    }
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Runtime::~Runtime() {
  stop_and_join();
}

void Runtime::stop_and_join() {
  std::deque<std::unique_ptr<detail::QueuedTask>> never_run;
  {
    std::scoped_lock lock(core_->mutex);
    // Setting stopping and taking the queue in one locked step means that post() cancels any later
    // task, and none of the taken tasks is run.
    core_->stopping = true;
    for (auto& task : core_->queue) task->cancel_locked();
    never_run.swap(core_->queue);
  }
  core_->changed.notify_all();
  for (std::thread& thread : threads_) {
    // joinable() lets the joins skip threads that were never started or were already joined,
    // whether the pool was only partly started or this is a second call.
    if (thread.joinable()) thread.join();
  }
  // The cancelled tasks' callables die here, outside the lock, after every
  // worker has stopped.
}

void Runtime::sleep(RuntimeClock::duration duration) {
  // The sleep goes through the clock, so a VirtualClock makes it return at once.
  clock_->sleep_until(clock_->now() + duration);
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // A permit already held is given back before the other's is taken, and the moved-from permit
    // is left holding none.
    if (owner_) owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

Semaphore::Permit::~Permit() {
  if (owner_) owner_->release();
}

std::optional<Semaphore::Permit> Semaphore::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || available_ > 0; });
  // closed_ is checked first, so after close() no permit is handed out even if some are free.
  if (closed_) return std::nullopt;
  --available_;
  return Permit(this);
}

void Semaphore::close() {
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  // Every waiter is woken so that each can return nullopt.
  changed_.notify_all();
}

bool Semaphore::closed() const {
  std::scoped_lock lock(mutex_);
  return closed_;
}

std::size_t Semaphore::available() const {
  std::scoped_lock lock(mutex_);
  return available_;
}

void Semaphore::release() {
  {
    std::scoped_lock lock(mutex_);
    ++available_;
  }
  // One freed permit can serve only one waiter, so only one is woken.
  changed_.notify_one();
}

}  // namespace vorn::connector
