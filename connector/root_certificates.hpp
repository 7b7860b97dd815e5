#pragma once

#include <string_view>

namespace vorn::connector {

// The public web root certificates the HTTPS client trusts, as PEM text.
// Compiled in from third_party/ca-roots/roots.pem (see its README for where
// the set comes from).
std::string_view public_root_certificates();

}  // namespace vorn::connector
