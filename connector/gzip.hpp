#pragma once

#include <cstddef>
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
// than `limit` bytes is an error.
Result<std::string> gunzip(std::string_view compressed, std::size_t limit = kDefaultGunzipLimit);

}  // namespace vorn::connector
