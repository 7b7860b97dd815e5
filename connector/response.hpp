#pragma once

// The records of the service's answer to a query request and to every poll
// of a running query: the envelope around the payload, which holds the
// result's column descriptions, its first rows and the chunks to download.
// They are read straight from the body by the shared record decoder.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_value.hpp"

namespace vorn {

// One cell: absent for SQL NULL. Every value comes as a string.
using RawCell = std::optional<std::string>;
// One row as the service sends it; its length is not checked here.
using RawRow = std::vector<RawCell>;

struct RawQueryResponseParameter {
  std::string name;
  JsonValue value;  // any JSON value, null included
};

struct RawQueryResponseRowType {
  std::string database;
  std::string name;
  bool nullable = false;
  std::optional<std::int64_t> scale;
  std::optional<std::int64_t> byte_length;  // "byteLength"
  std::optional<std::int64_t> length;
  std::string schema;
  std::string table;
  std::optional<std::int64_t> precision;
  std::string type;
};

struct RawQueryResponseChunk {
  std::string url;
  std::int64_t row_count = 0;          // "rowCount"
  std::int64_t uncompressed_size = 0;  // "uncompressedSize"
  std::int64_t compressed_size = 0;    // "compressedSize"
};

struct RawQueryResponse {
  std::optional<std::vector<RawQueryResponseParameter>> parameters;
  std::string query_id;                       // "queryId"
  std::optional<std::string> get_result_url;  // "getResultUrl"
  std::optional<std::int64_t> returned;
  std::optional<std::int64_t> total;
  std::optional<std::vector<RawRow>> rowset;
  std::optional<std::vector<RawQueryResponseRowType>> rowtype;
  std::optional<std::map<std::string, std::string>> chunk_headers;  // "chunkHeaders"
  std::optional<std::string> qrmk;
  std::optional<std::vector<RawQueryResponseChunk>> chunks;
  std::optional<std::string> query_result_format;  // "queryResultFormat"
};

struct ParvaneResponse {
  std::optional<RawQueryResponse> data;
  std::optional<std::string> message;
  bool success = false;
  std::optional<std::string> code;
};

// Reads one whole answer body. The error is the JSON reader's, its message
// ending in " at line L column C".
Result<ParvaneResponse> parse_parvane_response(std::string_view body);

// The same for a body that is followed by simdjson::SIMDJSON_PADDING
// readable bytes (`capacity` >= `size` + padding), without copying it.
Result<ParvaneResponse> parse_parvane_response_padded(const char* data, std::size_t size,
                                                      std::size_t capacity);

// A list of rows (a chunk body framed in brackets), by the same rules.
Result<std::vector<RawRow>> parse_raw_rows(std::string_view text);

}  // namespace vorn
