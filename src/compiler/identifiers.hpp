#pragma once

// How names that vorn writes into SQL are quoted. The warehouse folds
// unquoted identifiers to upper case, so a name made only of ASCII letters,
// digits and "_" can be written bare; any other name must be quoted to keep
// its characters and its case.

#include <string>
#include <string_view>

namespace vorn {

// Whether every character of `identifier` is an ASCII letter, an ASCII digit
// or "_" (the empty text included; a leading digit is allowed).
bool is_plain_identifier(std::string_view identifier);

// A plain identifier upper-cased; any other between double quotes with its
// case kept and each double quote in it written twice.
std::string quote_identifier(std::string_view identifier);

// One part of a qualified name as the compiler writes it: a plain identifier
// unchanged, any other quoted as `quote_identifier` quotes it, so that a
// reference names the very relation that the materialization created.
std::string quote_reference_part(std::string_view identifier);

}  // namespace vorn
