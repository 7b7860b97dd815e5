#pragma once

// Query submission: one statement goes to the service within a session;
// while the service reports it as still running, its result URL is fetched
// every ten seconds until the session's deadline; the final answer is
// checked and becomes a QueryExecutor, from which the rows are then taken
// (connector/chunk).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "connector/column_types.hpp"
#include "connector/error.hpp"
#include "connector/response.hpp"
#include "connector/runtime.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn::connector {

// Polling deadline when the session has no timeout of its own.
inline constexpr std::chrono::seconds DEFAULT_QUERY_TIMEOUT{300};
// The wait before each fetch of the result URL.
inline constexpr std::chrono::seconds RESULT_POLL_INTERVAL{10};
// Result codes, compared as whole texts.
inline constexpr std::string_view QUERY_IN_PROGRESS_CODE = "333333";
inline constexpr std::string_view QUERY_IN_PROGRESS_ASYNC_CODE = "333334";
inline constexpr std::string_view SESSION_EXPIRED_CODE = "390112";

inline constexpr std::string_view kQueryPath = "queries/v1/query-request";
inline constexpr std::string_view kRequestIdKey = "requestId";
inline constexpr std::string_view kAcceptValue = "application/parvane";

// A value that is taken out under a lock.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(Locked&& other) noexcept : value_(other.take()) {}
  Locked& operator=(Locked&& other) noexcept {
    if (this != &other) {
      T taken = other.take();
      std::scoped_lock lock(mutex_);
      value_ = std::move(taken);
    }
    return *this;
  }

  // The value, leaving an empty one behind.
  T take() {
    std::scoped_lock lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// The handle of a finished statement: its first rows, the chunks still to
// download and what their download needs, and the result's column tables.
struct QueryExecutor {
  std::shared_ptr<Transport> transport;
  std::string qrmk;  // the empty text when the service gave none
  HttpHeaders chunk_headers;
  Locked<std::vector<RawQueryResponseChunk>> pending_chunks;
  Locked<std::vector<RawRow>> initial_rows;
  SharedColumnTypes column_types;
  SharedColumnIndices column_indices;
  // The chunks' key, headers and URL signatures, masked in every error
  // while the executor lives; the session's secrets too.
  SecretHold secrets{};
};

// Sends `sql` within `session` and waits for its result, polling on
// `runtime`'s clock. Runs on one of `runtime`'s workers (or any thread).
ConnectorResult<QueryExecutor> submit_query(Runtime& runtime, const ParvaneSession& session,
                                            std::string_view sql);

// Sets "Accept: application/parvane", replacing an Accept already there.
void add_accept_header(HttpHeaders& headers);

// The URL parser's error as a connector error.
ConnectorError url_error_from_parse(const Error& error);

// The payload's `chunkHeaders` as header fields: names must be HTTP tokens
// (kept in lower case), values free of control bytes other than the tab.
ConnectorResult<HttpHeaders> to_header_map(const std::map<std::string, std::string>& fields);

}  // namespace vorn::connector
