#include "connector/response.hpp"

#include "base/json_reader.hpp"

namespace vorn {

// Every record of the answer is read in object or array form; the array form
// holds every field, optional ones as null.

template <>
struct JsonRecord<RawQueryResponseParameter> {
  using R = RawQueryResponseParameter;
  static constexpr JsonRecordDesc<R, 2> desc{
      "struct RawQueryResponseParameter",
      "struct RawQueryResponseParameter with 2 elements",
      {{json_field<&R::name>("name", kRequired), json_field<&R::value>("value", kRequired)}},
      true};
};

template <>
struct JsonRecord<RawQueryResponseRowType> {
  using R = RawQueryResponseRowType;
  static constexpr JsonRecordDesc<R, 10> desc{
      "struct RawQueryResponseRowType",
      "struct RawQueryResponseRowType with 10 elements",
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
      "struct RawQueryResponseChunk with 4 elements",
      {{json_field<&R::url>("url", kRequired), json_field<&R::row_count>("rowCount", kRequired),
        json_field<&R::uncompressed_size>("uncompressedSize", kRequired),
        json_field<&R::compressed_size>("compressedSize", kRequired)}},
      true};
};

template <>
struct JsonRecord<RawQueryResponse> {
  using R = RawQueryResponse;
  static constexpr JsonRecordDesc<R, 11> desc{
      "struct RawQueryResponse",
      "struct RawQueryResponse with 11 elements",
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
  static constexpr JsonRecordDesc<R, 4> desc{
      "struct ParvaneResponse",
      "struct ParvaneResponse with 4 elements",
      {{json_field<&R::data>("data", kOptional), json_field<&R::message>("message", kOptional),
        json_field<&R::success>("success", kRequired), json_field<&R::code>("code", kOptional)}},
      true};
};

namespace {

// One sequential pass: an answer holds no large map of records worth
// spreading over the worker pool.
template <typename T>
Result<T> decode_sequential(const char* data, std::size_t size, std::size_t capacity) {
  JsonReader r(data, size, capacity);
  JsonReader::Value top;
  T out{};
  if (!r.start(top) || !JsonDecoder<T>::read(r, top, out) || !r.finish()) {
    return std::unexpected(r.take_error());
  }
  return out;
}

template <typename T>
Result<T> decode_copy(std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return decode_sequential<T>(padded.data(), padded.size(), padded.capacity());
}

}  // namespace

Result<ParvaneResponse> parse_parvane_response(std::string_view body) {
  return decode_copy<ParvaneResponse>(body);
}

Result<ParvaneResponse> parse_parvane_response_padded(const char* data, std::size_t size,
                                                      std::size_t capacity) {
  return decode_sequential<ParvaneResponse>(data, size, capacity);
}

Result<std::vector<RawRow>> parse_raw_rows(std::string_view text) {
  return decode_copy<std::vector<RawRow>>(text);
}

}  // namespace vorn
