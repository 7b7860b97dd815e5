#pragma once

// The records of the service's answer to a query request and to every poll
// of a running query: the envelope around the payload, which holds the
// result's column descriptions, its first rows and the chunks to download.
// They are read straight from the body by the shared record decoder.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_value.hpp"

namespace vorn {

// One cell: absent for SQL NULL. Every value comes as a string.
using RawCell = std::optional<std::string_view>;

// One row as the service sends it: a list of optional texts, its length not
// checked against the columns. Answers hold hundreds of thousands of rows,
// so a row keeps all of its cells in one block behind one pointer (one
// allocation instead of one per cell and list, and a fraction of the
// memory):
//   [cell count][per cell: end offset, top bit set for null][text bytes]
// with a 32-bit count and 16-bit offsets (32-bit ones, flagged in the
// count, when the texts pass 32 KiB); an empty row has no block.
class RawRow {
 public:
  RawRow() = default;
  RawRow(std::initializer_list<RawCell> cells);
  RawRow(const RawRow& other);
  RawRow& operator=(const RawRow& other);
  RawRow(RawRow&&) noexcept = default;
  RawRow& operator=(RawRow&&) noexcept = default;

  std::size_t size() const { return block_ ? word(0) & ~kWide : 0; }
  bool empty() const { return size() == 0; }
  // The cell at `i` (< size()); a view into this row.
  RawCell operator[](std::size_t i) const;

  bool operator==(const RawRow& other) const;

  // Builds rows one after another, reusing its buffers.
  class Builder {
   public:
    void add(std::string_view text);
    void add_null();
    void clear();
    // The row of the cells added since the last finish() or clear(); false
    // when they do not fit one row's 2 GiB.
    bool finish(RawRow& out);
    // Whether those cells would make a row: finish() without the row.
    bool fits() const;

   private:
    std::vector<std::uint32_t> ends_;
    std::string text_;
    bool too_large_ = false;
  };

 private:
  static constexpr std::uint32_t kWide = std::uint32_t{1} << 31;  // in the count
  static constexpr std::uint32_t kNull = std::uint32_t{1} << 31;  // in a 32-bit end
  static constexpr std::uint16_t kNarrowNull = std::uint16_t{1} << 15;
  std::uint32_t word(std::size_t i) const;
  std::size_t end_width() const;
  // The end of cell `i`, with kNull for a null cell whatever the width.
  std::uint32_t end(std::size_t i) const;
  const char* text() const;
  std::size_t block_size() const;

  std::unique_ptr<char[]> block_;
};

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
// The same for a text followed by simdjson::SIMDJSON_PADDING readable bytes.
Result<std::vector<RawRow>> parse_raw_rows_padded(const char* data, std::size_t size,
                                                  std::size_t capacity);
// How many rows such a padded list holds, read and checked by the same rules
// and with the same errors, but with no row kept.
Result<std::size_t> count_raw_rows_padded(const char* data, std::size_t size, std::size_t capacity);

}  // namespace vorn
