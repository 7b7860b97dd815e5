#include "connector/chunk.hpp"

#include <fmt/format.h>

#include <simdjson.h>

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

// A permit for the next transfer, without waiting: the fetch asks only when
// it has just collected a finished transfer, whose permit is back by then.
std::optional<Semaphore::Permit> free_permit(Semaphore& semaphore) {
  if (semaphore.available() == 0 && !semaphore.closed()) return std::nullopt;
  std::optional<Semaphore::Permit> permit = semaphore.acquire();
  if (!permit) return std::nullopt;
  return permit;
}

ConnectorError result_too_large(std::size_t cap) {
  return ConnectorError::chunk_download(
      fmt::format("the result is larger than {} bytes decoded, the most this client takes", cap));
}

// A chunk body decoded and framed in brackets, with the JSON reader's
// padding in its capacity so that it is read where it lies. With a budget,
// the body's bytes were taken from it as they arrived; a gzip body's output
// then takes the place of its compressed bytes, and only what grows past
// them is taken anew, a MiB at a time, before a row is read.
BodyResult frame_chunk_body(std::string body, std::size_t max_bytes, ByteBudget* budget) {
  if (body.size() <= 1)
    return std::unexpected(ConnectorError::chunk_download("invalid chunk format"));
  if (is_gzip(body)) {
    // The output is taken from the budget as it grows, so that chunks
    // decoded at the same time cannot each expand to the whole rest.
    std::size_t covered = budget != nullptr ? body.size() : 0;
    bool refused = false;
    const auto admit = [budget, &covered, &refused](std::size_t bytes) {
      const std::size_t filled = std::min(bytes, covered);
      covered -= filled;
      refused = bytes > filled && !budget->take(bytes - filled);
      return !refused;
    };
    Result<std::string> plain = budget != nullptr ? gunzip_admitted(body, max_bytes, nullptr, admit)
                                                  : gunzip(body, max_bytes);
    if (!plain) {
      if (refused) return std::unexpected(result_too_large(budget->cap()));
      return std::unexpected(ConnectorError::io(std::move(plain.error())));
    }
    // Decoded to less than it came as: the rest of its bytes are free.
    if (covered > 0) budget->give_back(covered);
    body = std::move(*plain);
  }
  std::string framed;
  framed.reserve(body.size() + 2 + simdjson::SIMDJSON_PADDING);
  framed += '[';
  framed += body;
  framed += ']';
  return framed;
}

// A truncated or padded chunk must not lose or invent rows silently.
std::optional<ConnectorError> wrong_row_count(std::size_t rows, std::int64_t row_count) {
  if (static_cast<std::int64_t>(rows) == row_count) return std::nullopt;
  return ConnectorError::chunk_download(
      fmt::format("the chunk holds {} rows where the service announced {}", rows, row_count));
}

ConnectorResult<std::vector<RawRow>> decode_rows(std::string body, std::int64_t row_count,
                                                 std::size_t max_bytes, ByteBudget* budget) {
  BodyResult framed = frame_chunk_body(std::move(body), max_bytes, budget);
  if (!framed) return std::unexpected(std::move(framed.error()));
  Result<std::vector<RawRow>> rows =
      parse_raw_rows_padded(framed->data(), framed->size(), framed->capacity());
  if (!rows) return std::unexpected(json_error(rows.error(), to_lossy_utf8(*framed)));
  if (auto wrong = wrong_row_count(rows->size(), row_count)) return std::unexpected(*wrong);
  return std::move(*rows);
}

ConnectorResult<std::size_t> count_rows(std::string body, std::int64_t row_count,
                                        std::size_t max_bytes, ByteBudget* budget) {
  BodyResult framed = frame_chunk_body(std::move(body), max_bytes, budget);
  if (!framed) return std::unexpected(std::move(framed.error()));
  Result<std::size_t> rows =
      count_raw_rows_padded(framed->data(), framed->size(), framed->capacity());
  if (!rows) return std::unexpected(json_error(rows.error(), to_lossy_utf8(*framed)));
  if (auto wrong = wrong_row_count(*rows, row_count)) return std::unexpected(*wrong);
  return *rows;
}

}  // namespace

std::size_t rows_text_bytes(const std::vector<RawRow>& rows) {
  std::size_t bytes = rows.empty() ? 0 : rows.size() - 1;  // the commas between rows
  for (const RawRow& row : rows) {
    bytes += 2 + (row.empty() ? 0 : row.size() - 1);  // brackets and commas
    for (std::size_t i = 0; i < row.size(); ++i) {
      const RawCell cell = row[i];
      bytes += cell ? cell->size() + 2 : 4;
    }
  }
  return bytes;
}

ConnectorResult<std::vector<RawRow>> decode_chunk_body(std::string body, std::int64_t row_count,
                                                       std::size_t max_bytes) {
  return decode_rows(std::move(body), row_count, max_bytes, nullptr);
}

ConnectorResult<std::size_t> count_chunk_body(std::string body, std::int64_t row_count,
                                              std::size_t max_bytes) {
  return count_rows(std::move(body), row_count, max_bytes, nullptr);
}

ConnectorResult<std::string> fetch_chunk_body(Transport& transport,
                                              const RawQueryResponseChunk& chunk,
                                              const HttpHeaders& chunk_headers,
                                              const std::string& qrmk,
                                              const std::shared_ptr<ByteBudget>& budget) {
  // A result that is lost already sends nothing more.
  if (budget && budget->spent()) return std::unexpected(result_too_large(budget->cap()));
  HttpRequest request;
  request.method = "GET";
  request.url = chunk.url;
  request.body_budget = budget;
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
                    body_for_error(url_for_message(chunk.url)))));
  }
  ConnectorResult<HttpResponse> response = fetch_answer(transport, std::move(request));
  // Stopped because the result passed its bound, here or in another chunk:
  // that is what failed.
  if (!response && budget && budget->spent()) {
    return std::unexpected(result_too_large(budget->cap()));
  }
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

namespace {

// The bound of a whole result, and what is known of it before a chunk is
// fetched: the inline rows, taken from it, and the sizes the service
// announces for the chunks. A result that says it will not fit fails here,
// with nothing fetched.
//
// The budget is then shared by the transfers of the chunks and their
// decodings, and a chunk counts with what it holds: its body takes its bytes
// as they arrive (the transport draws them from the budget), so chunks that
// understate their size, or that are fine one by one, cannot add up while
// they download at once. Those bytes are decoded bytes (the transport
// decodes a content encoding before it counts them), but for a gzip body,
// whose output takes the place of its compressed bytes as it expands and
// gives back what it does not fill (frame_chunk_body). So a chunk counts
// with the larger of its compressed and its decoded size until it is read,
// and with its decoded size after: a result is measured by what it decodes
// to, and needs more room than that only for a gzip chunk longer than its
// rows, a few bytes of framing on a tiny chunk.
ConnectorResult<std::shared_ptr<ByteBudget>> result_budget(
    const QueryExecutor& executor, const std::vector<RawRow>& inline_rows,
    const std::vector<RawQueryResponseChunk>& chunks) {
  const std::size_t cap =
      executor.transport ? executor.transport->max_result_bytes() : kMaxResultBytes;
  auto budget = std::make_shared<ByteBudget>(cap);
  const std::size_t inline_bytes = rows_text_bytes(inline_rows);
  if (!budget->take(inline_bytes)) return std::unexpected(result_too_large(cap));
  std::size_t announced = inline_bytes;
  for (const RawQueryResponseChunk& chunk : chunks) {
    const auto size =
        static_cast<std::uint64_t>(std::max<std::int64_t>(chunk.uncompressed_size, 0));
    if (size > cap - std::min(announced, cap)) return std::unexpected(result_too_large(cap));
    announced += static_cast<std::size_t>(size);
  }
  return budget;
}

// Downloads `chunks`, at most `concurrency_limit` at once, their bodies
// taking their bytes from `budget` as they arrive, and reads each with
// `read` (decode_rows or count_rows) under the same budget: what each chunk
// gave, in the service's order.
template <typename Part>
ConnectorResult<std::vector<Part>> fetch_chunks(
    Runtime& runtime, const QueryExecutor& executor,
    const std::vector<RawQueryResponseChunk>& chunks, std::size_t concurrency_limit,
    const std::shared_ptr<ByteBudget>& budget,
    ConnectorResult<Part> (*read)(std::string, std::int64_t, std::size_t, ByteBudget*)) {
  using PartResult = ConnectorResult<Part>;
  const std::size_t permits = std::min(chunks.size(), std::max<std::size_t>(concurrency_limit, 1));
  auto semaphore = std::make_shared<Semaphore>(permits);

  // Each chunk is two tasks: its transfer, which holds a permit and waits for
  // the answer, then its decoding, pure work for any free worker. A worker
  // that waits for an answer runs queued tasks meanwhile, nested on its
  // stack; were the decoding part of the transfer task, the chunks nested
  // on one worker would be decoded one after another there while the other
  // workers sat idle.
  //
  // Reading a chunk takes several times its text for a while (the JSON
  // reader's index, then the rows), and a chunk that came whole while the
  // others still download says nothing of whether they will fit. So a chunk
  // is read as soon as it comes only while the result holds at most a
  // quarter of its bound. Past that, the result goes in waves: a chunk that
  // comes waits, no further transfer starts, and once the transfers in
  // flight have ended, the chunks that wait are read (a gzip chunk takes
  // its decoded size from the budget then) before the next transfers start.
  // A result that passes its bound is thus refused before its large chunks
  // are read, holding little more than its bound, and a smaller one reads
  // its chunks while the others download, as before.
  const std::size_t n = chunks.size();
  const std::size_t read_at_once_up_to = budget->cap() / 4;
  std::vector<JoinHandle<BodyResult>> transfers(n);
  std::vector<JoinHandle<PartResult>> decodes;
  decodes.reserve(n);
  std::vector<std::string> waiting;  // the bodies of the chunks after decodes.size()
  // Of the transfer of chunk decodes.size() + waiting.size().
  std::optional<ConnectorError> failure;
  const auto read_chunk = [&](std::string body, std::size_t i) {
    decodes.push_back(runtime.spawn([body = std::move(body), row_count = chunks[i].row_count,
                                     transport = executor.transport, budget,
                                     read]() mutable -> PartResult {
      PartResult part = read(std::move(body), row_count, transport->max_body_bytes(), budget.get());
      // A gzip chunk that spent the budget as it expanded: the transfers
      // still in flight stop now, not when their next bytes come.
      if (!part && budget->spent()) transport->wake();
      return part;
    }));
  };
  const auto read_waiting = [&] {
    const std::size_t first = decodes.size();
    for (std::size_t k = 0; k < waiting.size(); ++k) read_chunk(std::move(waiting[k]), first + k);
    waiting.clear();
  };
  // The chunks read so far, in the service's order; the first that fails
  // decides.
  std::vector<Part> parts;
  parts.reserve(n);
  std::optional<ConnectorError> read_failure;
  const auto join_reads = [&] {
    while (parts.size() < decodes.size() && !read_failure) {
      std::expected<PartResult, JoinError> joined = decodes[parts.size()].join();
      if (!joined) {
        read_failure = ConnectorError::future_join(joined.error().to_error());
      } else if (!*joined) {
        read_failure = std::move(joined->error());
      } else {
        parts.push_back(std::move(**joined));
      }
    }
  };
  std::size_t started = 0;
  const auto start_transfers = [&] {
    // Once the chunks that came have passed the result's bound, the result
    // is lost: fetching more would only spend memory on it.
    while (started < n && !budget->spent()) {
      std::optional<Semaphore::Permit> permit = free_permit(*semaphore);
      if (!permit && !semaphore->closed()) break;
      transfers[started] =
          runtime.spawn([transport = executor.transport, chunk = chunks[started],
                         headers = executor.chunk_headers, qrmk = executor.qrmk, budget, semaphore,
                         permit = std::move(permit)]() mutable -> BodyResult {
            // Held for the body of the task alone, so that it is back before
            // the task counts as finished.
            const std::optional<Semaphore::Permit> held = std::move(permit);
            if (!held) {
              return std::unexpected(
                  ConnectorError::concurrency_limiter_closed(Error("the semaphore was closed")));
            }
            return fetch_chunk_body(*transport, chunk, headers, qrmk, budget);
          });
      ++started;
    }
  };

  for (std::size_t i = 0; i < n; ++i) {
    if (!waiting.empty() && i == started && !budget->spent()) {
      // The wave has come: what waits is read before anything more is sent.
      read_waiting();
      join_reads();
      if (read_failure) break;
    }
    if (waiting.empty()) start_transfers();
    if (i == started) break;  // stopped by the bound; a transfer or a decoding has its error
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
    if (waiting.empty() && budget->used() <= read_at_once_up_to) {
      read_chunk(std::move(**body), i);
    } else {
      waiting.push_back(std::move(**body));
    }
  }

  join_reads();
  // A result refused for its size is not read further to find another
  // fault first.
  if (!read_failure && !waiting.empty() && !budget->spent()) {
    read_waiting();
    join_reads();
  }
  if (read_failure) return std::unexpected(std::move(*read_failure));
  if (failure) return std::unexpected(std::move(*failure));
  // Whatever stopped at the bound failed above; no part of a result that
  // passed it is ever returned.
  if (budget->spent()) return std::unexpected(result_too_large(budget->cap()));
  return parts;
}

}  // namespace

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
  ConnectorResult<std::shared_ptr<ByteBudget>> budget =
      result_budget(executor, inline_rows, chunks);
  if (!budget) return std::unexpected(std::move(budget.error()));
  if (chunks.empty()) {
    std::vector<ParvaneRow> result;
    result.reserve(inline_rows.size());
    append(result, inline_rows);
    return result;
  }

  ConnectorResult<std::vector<std::vector<RawRow>>> decoded = fetch_chunks<std::vector<RawRow>>(
      runtime, executor, chunks, concurrency_limit, *budget, &decode_rows);
  if (!decoded) return std::unexpected(std::move(decoded.error()));

  // Room for every row at once, counted from the rows that came, not from
  // the counts the descriptors announce.
  std::size_t total = inline_rows.size();
  for (const std::vector<RawRow>& rows : *decoded) total += rows.size();
  std::vector<ParvaneRow> result;
  result.reserve(total);
  append(result, inline_rows);
  for (std::vector<RawRow>& rows : *decoded) append(result, rows);
  return result;
}

ConnectorResult<std::uint64_t> count_all_rows(Runtime& runtime, QueryExecutor& executor,
                                              std::size_t concurrency_limit) {
  std::uint64_t total = 0;
  std::vector<RawQueryResponseChunk> chunks = executor.pending_chunks.take();
  std::shared_ptr<ByteBudget> budget;
  {
    const std::vector<RawRow> inline_rows = executor.initial_rows.take();
    ConnectorResult<std::shared_ptr<ByteBudget>> made =
        result_budget(executor, inline_rows, chunks);
    if (!made) return std::unexpected(std::move(made.error()));
    budget = std::move(*made);
    total = inline_rows.size();
  }
  if (chunks.empty()) return total;
  ConnectorResult<std::vector<std::size_t>> counts =
      fetch_chunks<std::size_t>(runtime, executor, chunks, concurrency_limit, budget, &count_rows);
  if (!counts) return std::unexpected(std::move(counts.error()));
  for (const std::size_t count : *counts) total += count;
  return total;
}

ConnectorResult<std::vector<ParvaneRow>> session_query(Runtime& runtime,
                                                       const ParvaneSession& session,
                                                       std::string_view sql) {
  ConnectorResult<QueryExecutor> executor = submit_query(runtime, session, sql);
  if (!executor) return std::unexpected(std::move(executor.error()));
  return fetch_all_rows(runtime, *executor, kMaxChunkTransfers);
}

ConnectorResult<std::uint64_t> session_query_count(Runtime& runtime, const ParvaneSession& session,
                                                   std::string_view sql) {
  ConnectorResult<QueryExecutor> executor = submit_query(runtime, session, sql);
  if (!executor) return std::unexpected(std::move(executor.error()));
  return count_all_rows(runtime, *executor, kMaxChunkTransfers);
}

}  // namespace vorn::connector
