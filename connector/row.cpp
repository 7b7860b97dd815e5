/*
 * Gives typed access to one result row's cells by column name. A name is upper-cased and looked up
 * in the shared column indices. The cell is taken from the RawRow after the row's length is
 * checked against the column types, and its text goes through strict parsers for integers, doubles
 * and booleans. A null cell, an unknown column or a text that does not convert becomes a Decode
 * error, with the cell text shown through body_for_error.
 */
#include "connector/row.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/escape.hpp"
#include "base/text_case.hpp"
#include "connector/redact.hpp"

namespace vorn {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // The sign is checked separately so that only ASCII digits may follow it: a blank, a point or a
  // lone sign gives nullopt. text cannot be empty past this line, because digits is not.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // from_chars takes a "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A value past 64 bits makes from_chars fail with result_out_of_range, which also gives nullopt.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here and applied at the end. from_chars therefore sees the unsigned
  // text, and every result is sign × value, including -0.0 and -inf.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    // copysign gives "-nan" a set sign bit.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  // digits [. digits] [e [sign] digits], with a digit before or after the
  // point. The decimal magnitude of the leading digit tells an overflow
  // from an underflow when the value is out of range.
  std::size_t i = 0;
  long magnitude = 0;
  bool seen_digit = false;
  bool seen_nonzero = false;
  // magnitude is the decimal power of the leading nonzero digit, with leading zeros not counted.
  // For "123" it ends at 2.
  while (i < body.size() && is_digit(body[i])) {
    if (seen_nonzero || body[i] != '0') {
      if (seen_nonzero) ++magnitude;
      seen_nonzero = true;
    }
    seen_digit = true;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    long position = 0;
    while (i < body.size() && is_digit(body[i])) {
      --position;
      // With no nonzero digit before the point, the first nonzero digit after it sets the
      // magnitude: "0.005" gives -3.
      if (!seen_nonzero && body[i] != '0') {
        seen_nonzero = true;
        magnitude = position;
      }
      seen_digit = true;
      ++i;
    }
  }
  // A digit is needed on at least one side of the point: "5." and ".5" pass, while "." fails.
  if (!seen_digit) return std::nullopt;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    // An "e" must be followed by digits, so "1e" and "1e+" fail.
    if (i == body.size()) return std::nullopt;
    for (; i < body.size(); ++i) {
      if (!is_digit(body[i])) return std::nullopt;
      // The exponent is capped at 10^8 so that its accumulation cannot overflow long. Any capped
      // value lies far beyond the range of a double anyway.
      exponent = std::min(exponent * 10 + (body[i] - '0'), 100'000'000L);
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars reports result_out_of_range for values that are too large and too small alike, so
  // the estimate magnitude + exponent decides. "5e400" gives 0 + 400 > 0, which is infinity, and
  // "1e-400" gives 0 − 400, which is zero.
  if (ec == std::errc::result_out_of_range) {
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::optional<bool> parse_bool(std::string_view text) {
  // Because the text is upper-cased by Unicode rules, any case form of true or false matches.
  const std::string upper = to_upper_unicode(text);
  if (upper == "1" || upper == "TRUE") return true;
  if (upper == "0" || upper == "FALSE") return false;
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> ParvaneRow::column_names() const {
  std::vector<std::pair<std::size_t, std::string_view>> entries;
  if (column_indices) {
    entries.reserve(column_indices->size());
    for (const auto& [name, position] : *column_indices) entries.emplace_back(position, name);
  }
  // The indices map names to positions, and sorting the pairs by position gives the names in
  // column order. With no indices, the list is empty.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.second);
  return names;
}

ConnectorResult<std::size_t> ParvaneRow::column_index(std::string_view name) const {
  if (column_indices) {
    // Keys are stored upper-cased, so name is upper-cased by ASCII rules before the lookup.
    const auto it = column_indices->find(to_upper_ascii(name));
    if (it != column_indices->end()) return it->second;
  }
  // The name comes from the caller, so its control characters are escaped in the message.
  return std::unexpected(
      ConnectorError::decode(fmt::format("column not found: {}", escape_controls(name))));
}

ConnectorResult<std::string_view> ParvaneRow::cell(std::string_view name) const {
  auto index = column_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  // Only a malformed answer has rows shorter than its column list; reading
  // past the cells would take another row's memory for this one's.
  const std::size_t columns = column_types ? column_types->size() : 0;
  // Both checks are needed, because a row as long as the column list can still be shorter than an
  // index. For example, 3 values for 5 columns gives "row has 3 values for 5 columns".
  if (values.size() < columns || *index >= values.size()) {
    return std::unexpected(ConnectorError::decode(
        fmt::format("row has {} values for {} columns", values.size(), columns)));
  }
  const RawCell value = values[*index];
  // A SQL NULL is an error for every getter, since none of them has a null result to return.
  if (!value) return std::unexpected(ConnectorError::decode("value is null"));
  return *value;
}

namespace {

// A cell's text through `parse`; Decode with `what` ("'{}' is not i64")
// filled with the text as stored when it does not convert.
template <typename T, typename Parse>
ConnectorResult<T> convert(ConnectorResult<std::string_view> cell, Parse parse,
                           fmt::format_string<std::string_view&> what) {
  // An error from cell() is passed on unchanged.
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (std::optional<T> value = parse(*cell)) return *value;
  // The cell is the service's text: shown by the rule of every such text.
  const std::string shown = connector::body_for_error(*cell);
  // The format string is typed for an lvalue string_view, so the text is bound to a named view
  // before formatting.
  std::string_view view = shown;
  return std::unexpected(ConnectorError::decode(fmt::format(what, view)));
}

}  // namespace

ConnectorResult<std::string> ParvaneRow::get_string(std::string_view name) const {
  auto text = cell(name);
  if (!text) return std::unexpected(std::move(text.error()));
  // The text is copied because the view points into this row's block.
  return std::string(*text);
}

ConnectorResult<std::int64_t> ParvaneRow::get_i64(std::string_view name) const {
  return convert<std::int64_t>(cell(name), parse_i64, "'{}' is not i64");
}

ConnectorResult<double> ParvaneRow::get_f64(std::string_view name) const {
  return convert<double>(cell(name), parse_f64, "'{}' is not f64");
}

ConnectorResult<bool> ParvaneRow::get_bool(std::string_view name) const {
  return convert<bool>(cell(name), parse_bool, "'{}' is not bool");
}

}  // namespace vorn
