/*
 * Decompresses gzip data into a string whose size is capped by a limit, accepting several
 * concatenated members. In the admitted form, a callback approves each piece of output before the
 * next one is produced. The output buffer grows by doubling up to one byte past the limit, and
 * filling that extra byte is how an oversized result is detected. Inflater ties zlib's stream
 * state to a scope, so every return path releases it.
 */
#include "connector/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace vorn::connector {

namespace {

struct Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

std::string zlib_message(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

}  // namespace

Result<std::string> gunzip(std::string_view compressed, std::size_t limit, bool* over_limit) {
  return gunzip_admitted(compressed, limit, over_limit, {});
}

Result<std::string> gunzip_admitted(std::string_view compressed, std::size_t limit,
                                    bool* over_limit,
                                    const std::function<bool(std::size_t)>& admit) {
  // The most one step of an admitted decompression produces.
  constexpr std::size_t kAdmitStep = std::size_t{1} << 20;
  if (over_limit != nullptr) *over_limit = false;
  if (compressed.empty()) return fail("gzip: the compressed data is empty");
  Inflater inflater;
  // 16 + MAX_WBITS: gzip framing only, no raw or zlib streams.
  if (const int code = inflateInit2(&inflater.stream, 16 + MAX_WBITS); code != Z_OK) {
    return fail("gzip: could not start decompression: {}", zlib_message(inflater.stream, code));
  }
  inflater.ready = true;
  z_stream& stream = inflater.stream;

  std::string out;
  // The buffer starts at four times the input size, at least 4096 bytes, but never more than limit
  // + 1; with a limit of 10 it is 11 bytes.
  out.resize(std::min<std::size_t>(std::max<std::size_t>(compressed.size() * 4, 4096), limit + 1));
  std::size_t produced = 0;
  std::size_t consumed = 0;
  bool member_open = false;

  while (consumed < compressed.size() || member_open) {
    if (produced == out.size()) {
      // A full buffer that is already one byte past the limit means the output is too large; the
      // loop stops and the check after it reports the error.
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    const std::size_t in_left = compressed.size() - consumed;
    const std::size_t out_left = out.size() - produced;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    // With a callback, each step writes at most 1 MiB, so the callback judges bounded pieces;
    // zlib's counters are 32-bit, hence the UINT_MAX cap.
    stream.avail_out = static_cast<uInt>(
        std::min<std::size_t>(admit ? std::min(out_left, kAdmitStep) : out_left, UINT_MAX));
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;

    const int code = inflate(&stream, Z_NO_FLUSH);
    consumed += in_before - stream.avail_in;
    produced += out_before - stream.avail_out;
    // Set after every call so the loop runs again even with no input left, letting zlib flush
    // output it still holds.
    member_open = true;
    if (admit && out_before != stream.avail_out && !admit(out_before - stream.avail_out)) {
      return fail("gzip: the decompressed data was not admitted");
    }

    if (code == Z_STREAM_END) {
      member_open = false;
      // Another member may follow; anything else after the last one is
      // refused by the header check of the next round.
      if (consumed < compressed.size()) {
        // The stream must be reset before the next member's header can be read.
        if (const int reset = inflateReset(&stream); reset != Z_OK) {
          return fail("gzip: {}", zlib_message(stream, reset));
        }
      }
      continue;
    }
    if (code == Z_BUF_ERROR) {
      // No progress: either the output is full (grow it above) or the input
      // ended inside a member.
      if (stream.avail_out == 0) continue;
      return fail("gzip: the compressed data ends unexpectedly");
    }
    if (code != Z_OK) {
      return fail("gzip: invalid compressed data: {}", zlib_message(stream, code));
    }
    // All input has been used and output space remains, yet the member has not ended, so the data
    // stops partway through a member.
    if (consumed == compressed.size() && stream.avail_out != 0) {
      return fail("gzip: the compressed data ends unexpectedly");
    }
  }
  if (produced > limit) {
    if (over_limit != nullptr) *over_limit = true;
    return fail("gzip: the decompressed data is larger than {} bytes", limit);
  }
  out.resize(produced);
  return out;
}

}  // namespace vorn::connector
