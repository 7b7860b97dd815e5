#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vorn::connector {

// The time source of a runtime: a monotonic reading and a sleep. Polling
// waits go through it, so tests can put a virtual clock in its place and
// never wait for real.
class RuntimeClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~RuntimeClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_until(time_point deadline) = 0;
};

// The machine's monotonic clock.
std::shared_ptr<RuntimeClock> system_clock();

// A clock for tests: time stands still until a sleep moves it on to the
// sleep's deadline, at once. `advance` moves it by hand.
class VirtualClock final : public RuntimeClock {
 public:
  time_point now() override;
  void sleep_until(time_point deadline) override;
  void advance(duration by);
  // How many sleeps were made.
  std::size_t sleeps() const;

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::size_t sleeps_ = 0;
};

// Why a task gave no result: it threw, or it never ran because its runtime
// was shut down first.
struct JoinError {
  enum class Kind { Panicked, Cancelled };
  Kind kind = Kind::Panicked;
  std::string message;

  Error to_error() const { return Error(message); }
  bool operator==(const JoinError&) const = default;
};

namespace detail {

struct RuntimeCore;

// A spawned task as the queue sees it.
struct QueuedTask {
  virtual ~QueuedTask() = default;
  virtual void run() = 0;
  // Called with the core's lock held when the task will never run.
  virtual void cancel_locked() = 0;
};

// Shared by the worker threads, the tasks and every join handle; it outlives
// the `Runtime` object while handles remain.
struct RuntimeCore : std::enable_shared_from_this<RuntimeCore> {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<QueuedTask>> queue;
  bool stopping = false;

  // Queues a task; once the runtime is shutting down it is cancelled instead.
  void post(std::unique_ptr<QueuedTask> task);
  // Blocks until `ready()` holds (checked under the lock). On one of this
  // runtime's own workers it runs queued tasks meanwhile, so a task that
  // waits for another can never starve the pool. Such nesting stops at a
  // fixed depth; deeper waits simply block.
  void wait(const std::function<bool()>& ready);
  // Wakes every waiter, so that it checks its condition again.
  void wake();
  // Runs `publish` under the lock and wakes every waiter.
  void complete(const std::function<void()>& publish);
  bool on_own_worker() const;
};

template <typename T>
struct TaskSlot {
  std::optional<std::expected<T, JoinError>> result;  // guarded by the core's mutex
};

std::string describe_exception(std::exception_ptr error);

template <typename T, typename F>
class TaskImpl final : public QueuedTask {
 public:
  TaskImpl(std::shared_ptr<RuntimeCore> core, std::shared_ptr<TaskSlot<T>> slot, F fn)
      : core_(std::move(core)), slot_(std::move(slot)), fn_(std::move(fn)) {}

  void run() override {
    std::expected<T, JoinError> result = std::unexpected(JoinError{});
    try {
      if constexpr (std::is_void_v<T>) {
        fn_();
        result = {};
      } else {
        result = fn_();
      }
    } catch (...) {
      result = std::unexpected(
          JoinError{JoinError::Kind::Panicked,
                    "task ended abnormally: " + describe_exception(std::current_exception())});
    }
    core_->complete([&] { slot_->result = std::move(result); });
  }

  void cancel_locked() override {
    slot_->result = std::unexpected(JoinError{JoinError::Kind::Cancelled, "task was cancelled"});
  }

 private:
  std::shared_ptr<RuntimeCore> core_;
  std::shared_ptr<TaskSlot<T>> slot_;
  F fn_;
};

}  // namespace detail

// The handle of a spawned task. Dropping it leaves the task running; its
// result is then thrown away.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;

  // Waits for the task and takes its result; a second join of the same
  // handle, or a join of an empty handle, is a Cancelled error.
  std::expected<T, JoinError> join() {
    if (!slot_) return std::unexpected(JoinError{JoinError::Kind::Cancelled, "task was cancelled"});
    core_->wait([&] { return slot_->result.has_value(); });
    std::unique_lock lock(core_->mutex);
    std::expected<T, JoinError> result = std::move(*slot_->result);
    lock.unlock();
    slot_.reset();
    core_.reset();
    return result;
  }

  bool is_finished() const {
    if (!slot_) return true;
    std::scoped_lock lock(core_->mutex);
    return slot_->result.has_value();
  }

 private:
  friend class Runtime;
  JoinHandle(std::shared_ptr<detail::RuntimeCore> core, std::shared_ptr<detail::TaskSlot<T>> slot)
      : core_(std::move(core)), slot_(std::move(slot)) {}

  std::shared_ptr<detail::RuntimeCore> core_;
  std::shared_ptr<detail::TaskSlot<T>> slot_;
};

// For waits on something another thread finishes (an HTTP answer): a
// worker that waits runs the runtime's queued tasks meanwhile, so a few
// workers keep many requests in flight, as the chunk downloads need.
class HelpingWait {
 public:
  // The runtime of the current thread, when it is one of its workers.
  static std::optional<HelpingWait> on_current_worker();
  // Wakes the runtime's waiting workers; call it once the awaited thing is
  // ready. It may outlive the runtime.
  std::function<void()> waker() const;
  // Waits until `ready()` (called under the runtime's lock) holds.
  void wait(const std::function<bool()>& ready) const { core_->wait(ready); }

 private:
  explicit HelpingWait(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::RuntimeCore> core_;
};

// Starts a thread that runs `body`; throws std::system_error when the
// system refuses one, as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// How a runtime is made: sleeps use `clock` (the system clock when empty),
// worker threads are started by `start_thread` (std::thread when empty).
struct RuntimeOptions {
  std::shared_ptr<RuntimeClock> clock{};
  ThreadStarter start_thread{};
};

// A fixed pool of worker threads that runs spawned tasks, one runtime per
// warehouse connection. Tasks are plain callables; a task that waits for
// another (a join) keeps its worker busy with queued tasks meanwhile.
//
// Shutdown (the destructor) lets running tasks finish, cancels the tasks
// that have not started, and joins the workers.
class Runtime {
 public:
  // `workers` threads (at least one). When the system refuses a thread (a
  // process limit), the threads already started are stopped and joined and
  // the error is the system's reason.
  static Result<std::unique_ptr<Runtime>> create(std::size_t workers, RuntimeOptions options = {});
  // As `create`, for a fixed setup; a thread that cannot start is a
  // std::system_error, thrown once the threads already started are joined.
  explicit Runtime(std::size_t workers, std::shared_ptr<RuntimeClock> clock = nullptr);
  Runtime(std::size_t workers, RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <typename F>
  auto spawn(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto slot = std::make_shared<detail::TaskSlot<T>>();
    core_->post(std::make_unique<detail::TaskImpl<T, F>>(core_, slot, std::move(fn)));
    return JoinHandle<T>(core_, std::move(slot));
  }

  // Runs `fn` as a task and blocks the calling thread until it has finished.
  // Called from one of this runtime's own workers it would wait for itself,
  // so that is refused with an error instead.
  template <typename F>
  auto block_on(F fn) -> Result<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    if (core_->on_own_worker()) {
      return fail("block_on was called from a worker thread of its own runtime");
    }
    std::expected<T, JoinError> joined = spawn(std::move(fn)).join();
    if (!joined) return std::unexpected(joined.error().to_error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*joined);
    }
  }

  // Sleeps on the runtime's clock.
  void sleep(RuntimeClock::duration duration);
  RuntimeClock& clock() { return *clock_; }
  std::size_t workers() const { return threads_.size(); }
  // True on one of this runtime's worker threads.
  bool on_worker() const { return core_->on_own_worker(); }

 private:
  // Cancels the tasks not started yet and joins every worker.
  void stop_and_join();

  std::shared_ptr<detail::RuntimeCore> core_;
  std::shared_ptr<RuntimeClock> clock_;
  std::vector<std::thread> threads_;
};

// A counting semaphore that can be closed: once closed, waiting and later
// acquisitions give no permit. A permit is given back when it is dropped.
class Semaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}

  // Waits for a permit; empty once the semaphore is closed.
  std::optional<Permit> acquire();
  void close();
  bool closed() const;
  std::size_t available() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t available_;
  bool closed_ = false;
};

}  // namespace vorn::connector
