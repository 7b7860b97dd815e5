/*
 * Packs each row's cells into the single block that RawRow describes, and reads the service's
 * answer records and chunk row lists through the shared JSON decoder. A Builder collects cell ends
 * and text, and finish() lays them out as a block. read_row_cells fills one thread-local Builder
 * from a JSON array. The RawRow decoder finishes that builder into a row, while the RowTally
 * decoder only checks the row and clears it. The parse functions either copy a body into a padded
 * buffer or decode a caller's padded buffer in place, always in one sequential pass.
 */
#include "connector/response.hpp"

#include <cstring>

#include "base/json_reader.hpp"

namespace vorn {

// A local builder lays the cells out in order, with an absent cell added as a null.
RawRow::RawRow(std::initializer_list<RawCell> cells) {
  Builder b;
  for (const RawCell& cell : cells) {
    if (cell) {
      b.add(*cell);
    } else {
      b.add_null();
    }
  }
  b.finish(*this);
}

// block_ starts out null, so the assignment below sees an empty row and only has to copy other's
// block.
RawRow::RawRow(const RawRow& other) {
  *this = other;
}

RawRow& RawRow::operator=(const RawRow& other) {
  if (this != &other) {
    if (!other.block_) {
      block_.reset();
    } else {
      // This is a deep copy. block_size() gives exactly the bytes in use (header plus text), so
      // the copy allocates that much and no more; an empty source leaves no block.
      const std::size_t n = other.block_size();
      block_.reset(new char[n]);
      std::memcpy(block_.get(), other.block_.get(), n);
    }
  }
  return *this;
}

std::uint32_t RawRow::word(std::size_t i) const {
  std::uint32_t w;
  // The word is read by memcpy because the block is a plain char array, and a pointer cast would
  // assume alignment and break aliasing rules.
  std::memcpy(&w, block_.get() + i * sizeof w, sizeof w);
  return w;
}

std::size_t RawRow::end_width() const {
  return (word(0) & kWide) ? sizeof(std::uint32_t) : sizeof(std::uint16_t);
}

std::uint32_t RawRow::end(std::size_t i) const {
  const char* at = block_.get() + sizeof(std::uint32_t);
  if (word(0) & kWide) {
    std::uint32_t e;
    std::memcpy(&e, at + i * sizeof e, sizeof e);
    return e;
  }
  std::uint16_t e;
  std::memcpy(&e, at + i * sizeof e, sizeof e);
  // A narrow end keeps its null flag in bit 15, and it is moved to bit 31 so every caller tests
  // kNull alone. For example, a narrow 0x8005 is a null whose end is 5, and it comes back as 5 |
  // kNull.
  return (e & kNarrowNull) ? ((e & ~kNarrowNull) | kNull) : e;
}

const char* RawRow::text() const {
  // The text starts after the count word and the ends. With 3 narrow cells, it starts 4 + 3 × 2 =
  // 10 bytes into the block.
  return block_.get() + sizeof(std::uint32_t) + size() * end_width();
}

std::size_t RawRow::block_size() const {
  // This needs a block. The last cell's end is the full text length even when that cell is null,
  // since add_null records the current length, so header bytes plus that length is the whole
  // block.
  return static_cast<std::size_t>(text() - block_.get()) + (end(size() - 1) & ~kNull);
}

bool RawRow::operator==(const RawRow& other) const {
  // Two empty rows are equal, and an empty row never equals a filled one. Otherwise a byte
  // comparison is enough, because finish() picks the width from the text size alone, so equal
  // cells always give equal blocks.
  if (!block_ || !other.block_) return !block_ == !other.block_;
  const std::size_t n = block_size();
  return n == other.block_size() && std::memcmp(block_.get(), other.block_.get(), n) == 0;
}

RawCell RawRow::operator[](std::size_t i) const {
  // A null cell gives nullopt. Any other cell gives a view into this row's block, valid only while
  // the row lives and is not reassigned.
  const std::uint32_t e = end(i);
  if (e & kNull) return std::nullopt;
  // The previous cell's end, null or not, is where this one begins.
  const std::uint32_t begin = i > 0 ? end(i - 1) & ~kNull : 0;
  return std::string_view(text() + begin, e - begin);
}

void RawRow::Builder::add(std::string_view text) {
  // An end must stay below kNull so that its top bit is free for the null flag. A text that would
  // bring the total to 2^31 bytes marks the row too large. The text is still appended, and fits()
  // and finish() report the failure.
  if (text.size() >= kNull - text_.size()) too_large_ = true;
  text_.append(text);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void RawRow::Builder::add_null() {
  // A null cell takes no text. Its end is the current length, so the next cell begins where the
  // previous one ended.
  ends_.push_back(static_cast<std::uint32_t>(text_.size()) | kNull);
}

void RawRow::Builder::clear() {
  ends_.clear();
  text_.clear();
  too_large_ = false;
}

bool RawRow::Builder::fits() const {
  // The count shares its word with kWide, so a row fits only with fewer than 2^31 cells.
  return !too_large_ && ends_.size() < kWide;
}

bool RawRow::Builder::finish(RawRow& out) {
  // On failure, out is not touched. In every case the builder is cleared at the end, ready for the
  // next row.
  const bool ok = fits();
  if (ok && ends_.empty()) {
    out.block_.reset();
  } else if (ok) {
    // Ends of 16 bits when the texts allow, as they nearly always do.
    const bool wide = text_.size() >= kNarrowNull;
    // The count word carries kWide when the texts reach kNarrowNull (32768) bytes, because a
    // 16-bit end keeps bit 15 for the null flag. For example, 40000 bytes of text gives 32-bit
    // ends.
    const std::uint32_t head_word = static_cast<std::uint32_t>(ends_.size()) | (wide ? kWide : 0);
    const std::size_t width = wide ? sizeof(std::uint32_t) : sizeof(std::uint16_t);
    const std::size_t head = sizeof head_word + ends_.size() * width;
    out.block_.reset(new char[head + text_.size()]);
    char* p = out.block_.get();
    std::memcpy(p, &head_word, sizeof head_word);
    p += sizeof head_word;
    if (wide) {
      // Wide ends are stored as collected, since kNull is already their null bit.
      std::memcpy(p, ends_.data(), ends_.size() * width);
    } else {
      for (const std::uint32_t e : ends_) {
        // Each narrow end moves its null flag from bit 31 to bit 15. Non-null ends are below 32768
        // here, so the cast keeps them whole.
        const auto narrow =
            static_cast<std::uint16_t>((e & kNull) ? ((e & ~kNull) | kNarrowNull) : e);
        std::memcpy(p, &narrow, sizeof narrow);
        p += sizeof narrow;
      }
    }
    // A row of only null cells has no text bytes to copy.
    if (!text_.empty()) std::memcpy(out.block_.get() + head, text_.data(), text_.size());
  }
  clear();
  return ok;
}

namespace {

// One row's cells, a JSON array of strings or nulls, into the thread's
// builder; rows do not nest, so one builder per thread serves every row.
RawRow::Builder* read_row_cells(JsonReader& r, JsonReader::Value& v) {
  const char* at = r.token_start(v);
  simdjson::ondemand::array array;
  // A value that is not an array is a type error naming what was expected, and any other failure
  // is a syntax error. Either way, nullptr tells the caller the read has failed.
  if (auto e = v.get_array().get(array)) {
    if (e == simdjson::INCORRECT_TYPE) {
      r.type_error(v, "a sequence");
    } else {
      r.syntax_error(e);
    }
    return nullptr;
  }
  if (!r.enter(at, false)) return nullptr;
  // These are thread-local so the capacity of the builder and of the cell string carries over from
  // row to row.
  thread_local RawRow::Builder builder;
  thread_local std::string cell;
  RawRow::Builder& b = builder;
  b.clear();  // what a row that failed to read left behind
  for (auto element : array) {
    JsonReader::Value ev;
    if (auto e = element.get(ev)) {
      r.syntax_error(e);
      return nullptr;
    }
    bool null = false;
    if (auto e = ev.is_null().get(null)) {
      r.syntax_error(e);
      return nullptr;
    }
    if (null) {
      b.add_null();
      continue;
    }
    // Any element that is not null goes through read_string, and a failure there ends the row.
    if (!r.read_string(ev, cell)) return nullptr;
    b.add(cell);
  }
  r.leave();
  // The caller must finish() or clear() this builder before the same thread reads another row.
  return &b;
}

// The number of rows of a list, counted as they are read.
struct RowTally {
  std::size_t rows = 0;
};

}  // namespace

template <>
struct JsonDecoder<RawRow> {
  static bool read(JsonReader& r, JsonReader::Value& v, RawRow& out) {
    RawRow::Builder* b = read_row_cells(r, v);
    if (b == nullptr) return false;
    // A row past the builder's limits is an error placed after the last token read, the same error
    // the tally gives.
    if (!b->finish(out)) return r.error_at("row too large", r.after_last_token());
    return true;
  }
};

// A list of rows, read as the list decoder reads one, each row checked and
// then dropped.
template <>
struct JsonDecoder<RowTally> {
  static bool read(JsonReader& r, JsonReader::Value& v, RowTally& out) {
    const char* at = r.token_start(v);
    simdjson::ondemand::array array;
    if (auto e = v.get_array().get(array)) {
      if (e == simdjson::INCORRECT_TYPE) return r.type_error(v, "a sequence");
      return r.syntax_error(e);
    }
    if (!r.enter(at, false)) return false;
    for (auto element : array) {
      JsonReader::Value ev;
      if (auto e = element.get(ev)) return r.syntax_error(e);
      RawRow::Builder* b = read_row_cells(r, ev);
      if (b == nullptr) return false;
      // fits() is taken before clear(), because clear() would reset it. Each row is checked like a
      // kept row, but its cells are discarded at once, so only the count grows.
      const bool fits = b->fits();
      b->clear();
      if (!fits) return r.error_at("row too large", r.after_last_token());
      ++out.rows;
    }
    r.leave();
    return true;
  }
};

// Every record of the answer is read in object or array form; the array form
// holds every field, optional ones as null.

template <>
struct JsonRecord<RawQueryResponseParameter> {
  using R = RawQueryResponseParameter;
  static constexpr JsonRecordDesc<R, 2> desc{
      "struct RawQueryResponseParameter",
      {{json_field<&R::name>("name", kRequired), json_field<&R::value>("value", kRequired)}},
      true};
};

template <>
struct JsonRecord<RawQueryResponseRowType> {
  using R = RawQueryResponseRowType;
  static constexpr JsonRecordDesc<R, 10> desc{
      "struct RawQueryResponseRowType",
      {{json_field<&R::database>("database", kRequired), json_field<&R::name>("name", kRequired),
        json_field<&R::nullable>("nullable", kRequired), json_field<&R::scale>("scale", kOptional),
        json_field<&R::byte_length>("byteLength", kOptional),
        json_field<&R::length>("length", kOptional), json_field<&R::schema>("schema", kRequired),
        json_field<&R::table>("table", kRequired),
        json_field<&R::precision>("precision", kOptional),
        json_field<&R::type>("type", kRequired)}},
      true};
};

template <>
struct JsonRecord<RawQueryResponseChunk> {
  using R = RawQueryResponseChunk;
  static constexpr JsonRecordDesc<R, 4> desc{
      "struct RawQueryResponseChunk",
      {{json_field<&R::url>("url", kRequired), json_field<&R::row_count>("rowCount", kRequired),
        json_field<&R::uncompressed_size>("uncompressedSize", kRequired),
        json_field<&R::compressed_size>("compressedSize", kRequired)}},
      true};
};

template <>
struct JsonRecord<RawQueryResponse> {
  using R = RawQueryResponse;
  // Only queryId is required of the payload. The rows, column types, chunks and the chunks' key
  // may each be absent.
  static constexpr JsonRecordDesc<R, 11> desc{
      "struct RawQueryResponse",
      {{json_field<&R::parameters>("parameters", kOptional),
        json_field<&R::query_id>("queryId", kRequired),
        json_field<&R::get_result_url>("getResultUrl", kOptional),
        json_field<&R::returned>("returned", kOptional), json_field<&R::total>("total", kOptional),
        json_field<&R::rowset>("rowset", kOptional), json_field<&R::rowtype>("rowtype", kOptional),
        json_field<&R::chunk_headers>("chunkHeaders", kOptional),
        json_field<&R::qrmk>("qrmk", kOptional), json_field<&R::chunks>("chunks", kOptional),
        json_field<&R::query_result_format>("queryResultFormat", kOptional)}},
      true};
};

template <>
struct JsonRecord<ParvaneResponse> {
  using R = ParvaneResponse;
  // Only success is required, while data, message and code may each be absent.
  static constexpr JsonRecordDesc<R, 4> desc{
      "struct ParvaneResponse",
      {{json_field<&R::data>("data", kOptional), json_field<&R::message>("message", kOptional),
        json_field<&R::success>("success", kRequired), json_field<&R::code>("code", kOptional)}},
      true};
};

namespace {

// An answer holds no large map of records worth spreading over the worker
// pool, so it is always read in one sequential pass.
template <typename T>
Result<T> decode_copy(std::string_view text) {
  // simdjson reads up to SIMDJSON_PADDING bytes past the text. So the text is copied into a buffer
  // reserved that much larger, and its real capacity is passed on.
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return decode_json_sequential<T>(padded.data(), padded.size(), padded.capacity());
}

}  // namespace

Result<ParvaneResponse> parse_parvane_response(std::string_view body) {
  return decode_copy<ParvaneResponse>(body);
}

Result<ParvaneResponse> parse_parvane_response_padded(const char* data, std::size_t size,
                                                      std::size_t capacity) {
  return decode_json_sequential<ParvaneResponse>(data, size, capacity);
}

Result<std::vector<RawRow>> parse_raw_rows(std::string_view text) {
  return decode_copy<std::vector<RawRow>>(text);
}

Result<std::vector<RawRow>> parse_raw_rows_padded(const char* data, std::size_t size,
                                                  std::size_t capacity) {
  return decode_json_sequential<std::vector<RawRow>>(data, size, capacity);
}

Result<std::size_t> count_raw_rows_padded(const char* data, std::size_t size,
                                          std::size_t capacity) {
  Result<RowTally> tally = decode_json_sequential<RowTally>(data, size, capacity);
  // The reader's error is passed through unchanged, so counting fails exactly as parsing would.
  if (!tally) return std::unexpected(std::move(tally.error()));
  return tally->rows;
}

}  // namespace vorn
