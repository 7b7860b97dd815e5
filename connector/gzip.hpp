#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::connector {

// Result chunks are a few megabytes when decompressed; anything far beyond
// that is a decompression bomb, not a chunk. The same bound as an answer's
// body (kMaxBodyBytes of the transport).
inline constexpr std::size_t kDefaultGunzipLimit = std::size_t{256} << 20;

// Decompresses a gzip text (RFC 1952). Every member of a multi-member text
// is decompressed, one after the other. A bad header, corrupt data, a
// checksum mismatch, a text that ends inside a member, or an output larger
// than `limit` bytes is an error; `over_limit`, when given, tells the last
// one from the others.
Result<std::string> gunzip(std::string_view compressed, std::size_t limit = kDefaultGunzipLimit,
                           bool* over_limit = nullptr);

// gunzip whose output is asked for as it grows, a MiB at a time at most:
// when `admit(n)` refuses the next n bytes, decompression stops there with
// an error. Decoders that share one bound take from it this way, so that
// together they never hold much more than it.
Result<std::string> gunzip_admitted(std::string_view compressed, std::size_t limit,
                                    bool* over_limit,
                                    const std::function<bool(std::size_t)>& admit);

}  // namespace vorn::connector
