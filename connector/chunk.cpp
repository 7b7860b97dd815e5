#include "connector/chunk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "connector/gzip.hpp"

namespace vorn::connector {

namespace {

bool is_gzip(std::string_view body) {
  return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
         static_cast<unsigned char>(body[1]) == 0x8B;
}

// A permit for the next chunk task. Tasks get their permit before they are
// queued and never wait for one: a task waiting for a permit on a worker
// whose stack holds the tasks that own the permits could never be woken.
// So the fetch waits here, and on a worker it runs queued chunk tasks
// meanwhile.
std::optional<Semaphore::Permit> next_permit(Runtime& runtime,
                                             const std::shared_ptr<Semaphore>& semaphore) {
  if (!runtime.on_worker()) return semaphore->acquire();
  if (const std::optional<HelpingWait> helping = HelpingWait::on_current_worker()) {
    // A permit comes back when its task's body ends, before the task is
    // marked finished, which wakes this wait.
    helping->wait([&] { return semaphore->available() > 0 || semaphore->closed(); });
  }
  // Only this fetch takes permits, so one is free now unless the semaphore
  // was closed.
  return semaphore->acquire();
}

}  // namespace

ConnectorResult<std::vector<RawRow>> decode_chunk_body(std::string body, std::int64_t row_count) {
  if (body.size() <= 1)
    return std::unexpected(ConnectorError::chunk_download("invalid chunk format"));
  if (is_gzip(body)) {
    Result<std::string> plain = gunzip(body);
    if (!plain) return std::unexpected(ConnectorError::io(std::move(plain.error())));
    body = std::move(*plain);
  }
  std::string framed;
  framed.reserve(body.size() + 2);
  framed += '[';
  framed += body;
  framed += ']';
  body = std::string();
  Result<std::vector<RawRow>> rows = parse_raw_rows(framed);
  if (!rows) {
    return std::unexpected(
        ConnectorError::json(std::move(rows.error()), body_for_message(to_lossy_utf8(framed))));
  }
  // A truncated or padded chunk must not lose or invent rows silently.
  if (static_cast<std::int64_t>(rows->size()) != row_count) {
    return std::unexpected(ConnectorError::chunk_download(fmt::format(
        "the chunk holds {} rows where the service announced {}", rows->size(), row_count)));
  }
  return std::move(*rows);
}

ConnectorResult<std::vector<RawRow>> download_chunk(Transport& transport,
                                                    const RawQueryResponseChunk& chunk,
                                                    const HttpHeaders& chunk_headers,
                                                    const std::string& qrmk) {
  HttpRequest request;
  request.method = "GET";
  request.url = chunk.url;
  if (!chunk_headers.empty()) {
    request.headers = chunk_headers;
  } else {
    if (!is_valid_header_value(qrmk)) return std::unexpected(ConnectorError::invalid_header());
    request.headers.push_back({std::string(kSseAlgorithmHeader), "AES256"});
    request.headers.push_back({std::string(kSseKeyHeader), qrmk});
  }
  Result<HttpResponse> response = transport.fetch(std::move(request));
  if (!response) return std::unexpected(ConnectorError::transport(std::move(response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        ConnectorError::chunk_download(body_for_message(to_lossy_utf8(response->body))));
  }
  return decode_chunk_body(std::move(response->body), chunk.row_count);
}

ConnectorResult<std::vector<ParvaneRow>> fetch_all_rows(Runtime& runtime, QueryExecutor& executor,
                                                        std::size_t concurrency_limit) {
  std::vector<ParvaneRow> result;
  std::vector<RawRow> inline_rows = executor.initial_rows.take();
  result.reserve(inline_rows.size());
  for (RawRow& raw : inline_rows) {
    result.push_back({std::move(raw), executor.column_types, executor.column_indices});
  }
  inline_rows.clear();

  std::vector<RawQueryResponseChunk> chunks = executor.pending_chunks.take();
  if (chunks.empty()) return result;

  const std::size_t permits = std::min(chunks.size(), std::max<std::size_t>(concurrency_limit, 1));
  auto semaphore = std::make_shared<Semaphore>(permits);
  using ChunkResult = ConnectorResult<std::vector<RawRow>>;
  std::vector<JoinHandle<ChunkResult>> handles;
  handles.reserve(chunks.size());
  for (RawQueryResponseChunk& chunk : chunks) {
    std::optional<Semaphore::Permit> permit = next_permit(runtime, semaphore);
    handles.push_back(runtime.spawn(
        [transport = executor.transport, chunk = std::move(chunk), headers = executor.chunk_headers,
         qrmk = executor.qrmk, semaphore, permit = std::move(permit)]() mutable -> ChunkResult {
          // Held for the body of the task alone, so that it is back before
          // the task counts as finished.
          const std::optional<Semaphore::Permit> held = std::move(permit);
          if (!held) {
            return std::unexpected(
                ConnectorError::concurrency_limiter_closed(Error("the semaphore was closed")));
          }
          return download_chunk(*transport, chunk, headers, qrmk);
        }));
  }

  for (JoinHandle<ChunkResult>& handle : handles) {
    std::expected<ChunkResult, JoinError> joined = handle.join();
    if (!joined) return std::unexpected(ConnectorError::future_join(joined.error().to_error()));
    if (!*joined) return std::unexpected(std::move(joined->error()));
    for (RawRow& raw : **joined) {
      result.push_back({std::move(raw), executor.column_types, executor.column_indices});
    }
  }
  return result;
}

ConnectorResult<std::vector<ParvaneRow>> session_query(Runtime& runtime,
                                                       const ParvaneSession& session,
                                                       std::string_view sql) {
  ConnectorResult<QueryExecutor> executor = submit_query(runtime, session, sql);
  if (!executor) return std::unexpected(std::move(executor.error()));
  return fetch_all_rows(runtime, *executor, kMaxChunkTransfers);
}

}  // namespace vorn::connector
