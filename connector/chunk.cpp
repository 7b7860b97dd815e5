#include "connector/chunk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "connector/gzip.hpp"
#include "connector/redact.hpp"
#include "connector/url.hpp"

namespace vorn::connector {

static_assert(kDefaultGunzipLimit == kMaxBodyBytes);

namespace {

bool is_gzip(std::string_view body) {
  return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
         static_cast<unsigned char>(body[1]) == 0x8B;
}

using BodyResult = ConnectorResult<std::string>;
using RowsResult = ConnectorResult<std::vector<RawRow>>;

// A permit for the next transfer, without waiting: the fetch asks only when
// it has just collected a finished transfer, whose permit is back by then.
std::optional<Semaphore::Permit> free_permit(Semaphore& semaphore) {
  if (semaphore.available() == 0 && !semaphore.closed()) return std::nullopt;
  std::optional<Semaphore::Permit> permit = semaphore.acquire();
  if (!permit) return std::nullopt;
  return permit;
}

}  // namespace

ConnectorResult<std::vector<RawRow>> decode_chunk_body(std::string body, std::int64_t row_count,
                                                       std::size_t max_bytes) {
  if (body.size() <= 1)
    return std::unexpected(ConnectorError::chunk_download("invalid chunk format"));
  if (is_gzip(body)) {
    Result<std::string> plain = gunzip(body, max_bytes);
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
    return std::unexpected(json_error(rows.error(), to_lossy_utf8(framed)));
  }
  // A truncated or padded chunk must not lose or invent rows silently.
  if (static_cast<std::int64_t>(rows->size()) != row_count) {
    return std::unexpected(ConnectorError::chunk_download(fmt::format(
        "the chunk holds {} rows where the service announced {}", rows->size(), row_count)));
  }
  return std::move(*rows);
}

ConnectorResult<std::string> fetch_chunk_body(Transport& transport,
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
  // The headers hold the chunk's key: never over plain http. A URL that
  // does not parse is the transport's to report.
  if (Result<Url> url = Url::parse(chunk.url); url && url->origin().scheme != "https") {
    return std::unexpected(ConnectorError::url(
        fmt::format("the chunk URL {} is not https; a chunk's key is sent only over https",
                    url_for_message(chunk.url))));
  }
  ConnectorResult<HttpResponse> response = fetch_answer(transport, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        ConnectorError::chunk_download(body_for_error(to_lossy_utf8(response->body))));
  }
  return std::move(response->body);
}

ConnectorResult<std::vector<RawRow>> download_chunk(Transport& transport,
                                                    const RawQueryResponseChunk& chunk,
                                                    const HttpHeaders& chunk_headers,
                                                    const std::string& qrmk) {
  ConnectorResult<std::string> body = fetch_chunk_body(transport, chunk, chunk_headers, qrmk);
  if (!body) return std::unexpected(std::move(body.error()));
  return decode_chunk_body(std::move(*body), chunk.row_count, transport.max_body_bytes());
}

ConnectorResult<std::vector<ParvaneRow>> fetch_all_rows(Runtime& runtime, QueryExecutor& executor,
                                                        std::size_t concurrency_limit) {
  std::vector<RawRow> inline_rows = executor.initial_rows.take();
  const auto append = [&executor](std::vector<ParvaneRow>& out, std::vector<RawRow>& raws) {
    for (RawRow& raw : raws) {
      out.push_back({std::move(raw), executor.column_types, executor.column_indices});
    }
    raws = std::vector<RawRow>();
  };

  std::vector<RawQueryResponseChunk> chunks = executor.pending_chunks.take();
  if (chunks.empty()) {
    std::vector<ParvaneRow> result;
    result.reserve(inline_rows.size());
    append(result, inline_rows);
    return result;
  }

  const std::size_t permits = std::min(chunks.size(), std::max<std::size_t>(concurrency_limit, 1));
  auto semaphore = std::make_shared<Semaphore>(permits);

  // Each chunk is two tasks: its transfer, which holds a permit and waits for
  // the answer, then its decoding, pure work for any free worker. A worker
  // that waits for an answer runs queued tasks meanwhile, nested on its
  // stack; were the decoding part of the transfer task, the chunks nested
  // on one worker would be decoded one after another there while the other
  // workers sat idle.
  const std::size_t n = chunks.size();
  std::vector<JoinHandle<BodyResult>> transfers(n);
  std::vector<JoinHandle<RowsResult>> decodes;
  decodes.reserve(n);
  std::optional<ConnectorError> failure;  // of the transfer of chunk decodes.size()
  std::size_t started = 0;
  const auto start_transfers = [&] {
    while (started < n) {
      std::optional<Semaphore::Permit> permit = free_permit(*semaphore);
      if (!permit && !semaphore->closed()) break;
      transfers[started] =
          runtime.spawn([transport = executor.transport, chunk = chunks[started],
                         headers = executor.chunk_headers, qrmk = executor.qrmk, semaphore,
                         permit = std::move(permit)]() mutable -> BodyResult {
            // Held for the body of the task alone, so that it is back before
            // the task counts as finished.
            const std::optional<Semaphore::Permit> held = std::move(permit);
            if (!held) {
              return std::unexpected(
                  ConnectorError::concurrency_limiter_closed(Error("the semaphore was closed")));
            }
            return fetch_chunk_body(*transport, chunk, headers, qrmk);
          });
      ++started;
    }
  };

  for (std::size_t i = 0; i < n; ++i) {
    start_transfers();
    std::expected<BodyResult, JoinError> body = transfers[i].join();
    if (!body) {
      failure = ConnectorError::future_join(body.error().to_error());
      break;
    }
    if (!*body) {
      failure = std::move(body->error());
      break;
    }
    // Nothing more is sent once a chunk has failed: the result is lost anyway.
    decodes.push_back(
        runtime.spawn([body = std::move(**body), row_count = chunks[i].row_count,
                       limit = executor.transport->max_body_bytes()]() mutable -> RowsResult {
          return decode_chunk_body(std::move(body), row_count, limit);
        }));
  }

  // The first failing chunk in the service's order decides.
  std::vector<std::vector<RawRow>> decoded;
  decoded.reserve(decodes.size());
  for (JoinHandle<RowsResult>& handle : decodes) {
    std::expected<RowsResult, JoinError> joined = handle.join();
    if (!joined) return std::unexpected(ConnectorError::future_join(joined.error().to_error()));
    if (!*joined) return std::unexpected(std::move(joined->error()));
    decoded.push_back(std::move(**joined));
  }
  if (failure) return std::unexpected(std::move(*failure));

  // Room for every row at once, counted from the rows that came, not from
  // the counts the descriptors announce.
  std::size_t total = inline_rows.size();
  for (const std::vector<RawRow>& rows : decoded) total += rows.size();
  std::vector<ParvaneRow> result;
  result.reserve(total);
  append(result, inline_rows);
  for (std::vector<RawRow>& rows : decoded) append(result, rows);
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
