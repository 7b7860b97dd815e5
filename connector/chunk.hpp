#pragma once

// The rows of a result: the inline rows first, then every chunk, downloaded
// concurrently on the connection's runtime and returned in the service's
// order, each chunk's rows together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connector/byte_budget.hpp"
#include "connector/error.hpp"
#include "connector/query.hpp"
#include "connector/response.hpp"
#include "connector/row.hpp"
#include "connector/runtime.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn::connector {

// How many chunk transfers one statement keeps in flight at most: enough to
// fill a link, few enough not to open a connection per chunk of a result
// with thousands of them.
inline constexpr std::size_t kMaxChunkTransfers = 16;

// The SSE-C headers sent when the service gives no chunk headers.
inline constexpr std::string_view kSseAlgorithmHeader =
    "x-amz-server-side-encryption-customer-algorithm";
inline constexpr std::string_view kSseKeyHeader = "x-amz-server-side-encryption-customer-key";

// Submits `sql` and fetches its whole result, at most kMaxChunkTransfers
// chunks at a time. Runs on one of `runtime`'s workers (or any thread).
ConnectorResult<std::vector<ParvaneRow>> session_query(Runtime& runtime,
                                                       const ParvaneSession& session,
                                                       std::string_view sql);

// session_query for a caller that wants no rows: the whole result is still
// downloaded and read, with the same checks and errors, but each chunk's
// rows are only counted. The number of rows.
ConnectorResult<std::uint64_t> session_query_count(Runtime& runtime, const ParvaneSession& session,
                                                   std::string_view sql);

// Takes the executor's inline rows and downloads its chunks, at most
// `concurrency_limit` (at least 1) at once, as tasks on `runtime`. The first
// failing chunk in the service's order decides the error; no transfer starts
// after a failed one, those in flight finish on their own and their rows are
// dropped. A second fetch of the same executor gives no rows.
//
// A result is bounded as a whole: the decoded bytes of its inline rows and
// of all its chunks together may not pass the transport's
// `max_result_bytes` (ChunkDownload, "the result is larger than ..."). When
// the sizes the service announces already pass it, no chunk is fetched.
// Since they may lie, the chunks' bytes count as they arrive, whatever was
// announced: once the result passes its bound, the transfers in flight stop
// and no further one starts, so a refused result holds little more than
// its bound.
ConnectorResult<std::vector<ParvaneRow>> fetch_all_rows(Runtime& runtime, QueryExecutor& executor,
                                                        std::size_t concurrency_limit);

// fetch_all_rows keeping no row: the number of rows, inline and in chunks.
ConnectorResult<std::uint64_t> count_all_rows(Runtime& runtime, QueryExecutor& executor,
                                              std::size_t concurrency_limit);

// The bytes that `rows` take as a chunk's text without escapes: brackets,
// quotes, commas and "null" included. What inline rows count against a
// result's bound.
std::size_t rows_text_bytes(const std::vector<RawRow>& rows);

// The body of one chunk as served: GET `chunk.url` with `chunk_headers`,
// or with the SSE-C headers from `qrmk` when there are none. The URL must be
// https (else `Url`, and nothing is sent); a redirect to another origin
// carries none of these headers. With a `budget` (the result's), the body
// takes its bytes from it as they arrive, and a transfer that the spent
// budget stopped, or that comes after it is spent, fails as the result
// being too large.
ConnectorResult<std::string> fetch_chunk_body(Transport& transport,
                                              const RawQueryResponseChunk& chunk,
                                              const HttpHeaders& chunk_headers,
                                              const std::string& qrmk,
                                              const std::shared_ptr<ByteBudget>& budget = nullptr);

// Downloads one chunk: GET `chunk.url` with `chunk_headers`, or with the
// SSE-C headers from `qrmk` when there are none, then decode_chunk_body.
ConnectorResult<std::vector<RawRow>> download_chunk(Transport& transport,
                                                    const RawQueryResponseChunk& chunk,
                                                    const HttpHeaders& chunk_headers,
                                                    const std::string& qrmk);

// A chunk body (gzip or plain): the rows separated by commas, without the
// brackets. The rows must number `row_count`; a gzip body may expand to
// `max_bytes` at most.
ConnectorResult<std::vector<RawRow>> decode_chunk_body(std::string body, std::int64_t row_count,
                                                       std::size_t max_bytes = kMaxBodyBytes);

// decode_chunk_body with no row kept: the number of rows, checked the same.
ConnectorResult<std::size_t> count_chunk_body(std::string body, std::int64_t row_count,
                                              std::size_t max_bytes = kMaxBodyBytes);

}  // namespace vorn::connector
