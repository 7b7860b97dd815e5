// The parallel decode of large maps of records: the reading thread cuts
// each large map into runs of entries, the worker pool's threads decode the
// runs with readers of their own, and the results are merged into the map
// in document order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/json_reader.hpp"
#include "base/worker_pool.hpp"

namespace vorn {

namespace od = simdjson::ondemand;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool json_parallel_available() {
  return WorkerPool::global().size() > 1;
}

bool JsonReader::start_span(const char* begin, const char* end, Value& top) {
  begin_ = begin;
  end_ = end;
  depth_ = base_depth_;
  started_ = false;
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size == 0 || (*begin != '{' && *begin != '[')) return error_at("expected a record", begin);
  // One parser serves every span of a thread: grow it in steps, not to each
  // new largest entry.
  if (size > parser_.capacity()) {
    if (auto e = parser_.allocate(std::max(size, 2 * parser_.capacity()))) return syntax_error(e);
  }
  if (auto e = parser_.iterate(begin, size, static_cast<std::size_t>(limit_ - begin)).get(doc_)) {
    return syntax_error(e);
  }
  started_ = true;
  if (auto e = doc_.get_value().get(top)) return syntax_error(e);
  return true;
}

// The runs of every map being decoded in parallel, handed from the thread
// that reads the document to those that decode them, and merged into their
// maps in document order.
class JsonParallelDecode {
 public:
  explicit JsonParallelDecode(const JsonParallelLimits& limits) : limits(limits) {}

  const JsonParallelLimits& limits;
  // Written by the reading thread only; their elements stay in place.
  std::deque<JsonMapJob> jobs;
  std::deque<std::string> escaped_keys;  // keys that are not views of the text
  std::atomic<bool> failed{false};

  void publish(const JsonMapJob* job, std::vector<JsonMapEntry>&& entries) {
    {
      std::lock_guard lock(mutex_);
      runs_.push_back(JsonMapRun{job, std::move(entries), nullptr, false});
    }
    ready_.notify_one();
  }

  // No more runs come.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Decodes runs until every run is taken.
  void work(const JsonReader& parent) {
    std::unique_ptr<JsonReader> sub;
    while (JsonMapRun* run = take()) {
      bool ok = false;
      if (!failed.load(std::memory_order_relaxed)) {
        // Made once a run exists: the document has started by then.
        if (!sub) sub.reset(new JsonReader(parent, JsonReader::SpanTag{}));
        sub->base_depth_ = run->job->depth;
        sub->kinds_[static_cast<std::size_t>(run->job->depth - 1)] = true;
        try {
          ok = run->job->decode(*sub, *run);
        } catch (...) {
        }
      }
      if (!ok) failed = true;
      run->entries = {};
      {
        std::lock_guard lock(mutex_);
        run->done = true;
      }
      merge_ready();
    }
  }

  // Merges the decoded runs that come next in document order, unless
  // another thread is at it.
  void merge_ready() {
    std::unique_lock merging(merging_, std::try_to_lock);
    if (!merging) return;
    for (;;) {
      JsonMapRun* run;
      {
        std::lock_guard lock(mutex_);
        if (merged_ == runs_.size() || !runs_[merged_].done) return;
        run = &runs_[merged_];
      }
      if (!failed.load(std::memory_order_relaxed)) run->job->merge(run->job->target, *run);
      run->result.reset();
      ++merged_;
    }
  }

  std::size_t runs() {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }

 private:
  // The next run to decode; nullptr once every run is taken.
  JsonMapRun* take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return taken_ < runs_.size() || closed_; });
    if (taken_ < runs_.size()) return &runs_[taken_++];
    return nullptr;
  }

  std::mutex mutex_;  // guards what follows
  std::condition_variable ready_;
  std::deque<JsonMapRun> runs_;
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::mutex merging_;      // held by the thread merging runs
  std::size_t merged_ = 0;  // guarded by merging_
};

bool decode_in_parallel(JsonReader& r, const JsonParallelLimits& limits, JsonParallelReport& report,
                        const std::function<bool()>& read) {
  JsonParallelDecode parallel(limits);
  r.set_parallel(&parallel);
  bool ok = false;
  auto read_document = [&] {
    try {
      ok = read();
    } catch (...) {
      ok = false;
    }
    if (!ok) parallel.failed = true;
    parallel.close();
  };
  // The calling thread reads the document, the others decode runs from the
  // start.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> claimed{false};
  WorkerPool& pool = WorkerPool::global();
  pool.for_each_index(pool.size(), [&](std::size_t) {
    if (std::this_thread::get_id() == caller && !claimed.exchange(true)) {
      read_document();
    }
    parallel.work(r);
  });
  if (!claimed) {
    read_document();
    parallel.work(r);
  }
  parallel.merge_ready();
  r.set_parallel(nullptr);
  report.maps = parallel.jobs.size();
  report.runs = parallel.runs();
  return ok && !parallel.failed;
}

JsonMapPlan JsonReader::decode_map_runs(od::object& object, const JsonMapJob& job) {
  if (wrapped_) return JsonMapPlan::Sequential;
  JsonParallelDecode& parallel = *parallel_;
  const JsonParallelLimits& limits = parallel.limits;
  od::object_iterator it;
  od::object_iterator done;
  if (auto e = object.begin().get(it)) return syntax_error(e), JsonMapPlan::Failed;
  if (auto e = object.end().get(done)) return syntax_error(e), JsonMapPlan::Failed;
  std::vector<JsonMapEntry> entries;  // the run being read
  const char* first = nullptr;        // where the map's first value starts
  // Until the map proves large, its runs are held back.
  const JsonMapJob* registered = nullptr;
  std::vector<std::vector<JsonMapEntry>> held;
  auto publish = [&] {
    if (registered != nullptr) {
      parallel.publish(registered, std::move(entries));
    } else {
      held.push_back(std::move(entries));
    }
    entries = {};
  };

  // An entry's value ends where white space before `next` starts; it must
  // close with a bracket.
  auto close_last = [&](const char* next) {
    JsonMapEntry& e = entries.back();
    const char* p = next;
    while (p > e.begin && is_space(p[-1])) --p;
    e.end = p;
    return p > e.begin && (p[-1] == '}' || p[-1] == ']');
  };
  // Reads one more entry: 1, 0 at the end of the map, -1 on an error.
  auto next = [&]() -> int {
    if (!(it != done)) return 0;
    od::field field;
    if (auto e = (*it).get(field)) return syntax_error(e), -1;
    std::string_view key;
    const char* key_end;
    if (!this->key(field, key, key_end)) return -1;
    if (key.data() == key_buffer_.data()) key = parallel.escaped_keys.emplace_back(key);
    const char* begin = token_start(field.value());
    if (!entries.empty()) {
      // The previous value ends before the comma in front of this key.
      const char* p = field.key().raw() - 1;
      while (p > entries.back().begin && is_space(p[-1])) --p;
      if (p[-1] != ',' || !close_last(p - 1)) return error_at("unexpected text", p), -1;
      if (static_cast<std::size_t>(entries.back().end - entries.front().begin) >=
          limits.run_bytes) {
        publish();
      }
    }
    if (first == nullptr) first = begin;
    entries.push_back({key, begin, nullptr});
    ++it;
    return 1;
  };

  int got;
  while ((got = next()) == 1 &&
         static_cast<std::size_t>(entries.back().begin - first) < limits.map_bytes) {
  }
  if (got < 0) return JsonMapPlan::Failed;
  if (got == 0) return JsonMapPlan::Sequential;

  JsonMapJob& kept = parallel.jobs.emplace_back(job);
  kept.depth = depth_;
  registered = &kept;
  for (auto& run : held) parallel.publish(registered, std::move(run));
  held.clear();
  while ((got = next()) == 1 && !parallel.failed.load(std::memory_order_relaxed)) {
  }
  if (got == 0) {
    // The last value ends before the map's closing brace.
    const char* p = after_last_token();
    if (p <= origin_ || p[-1] != '}' || !close_last(p - 1)) {
      error_at("unexpected text", p);
      return JsonMapPlan::Failed;
    }
    publish();
    return JsonMapPlan::Deferred;
  }
  if (!failed_) error_at("a run of the map failed", current());
  return JsonMapPlan::Failed;
}

}  // namespace vorn
