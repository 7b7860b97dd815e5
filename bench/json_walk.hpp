/*
 * A recursive visitor that walks a simdjson on-demand value and decodes every key, string, number,
 * boolean and null, keeping nothing but counters. The counters and the sum are the walk's only
 * result, which the caller can check after timing a full read. A single false from any level stops
 * the whole walk.
 */
#pragma once

// The floor of the JSON benchmarks: a bare on-demand walk of a text.

#include <simdjson.h>

#include <cstddef>
#include <string_view>

namespace vorn::bench {

// Visits every value; strings and numbers are decoded, nothing is kept.
struct Walk {
  // strings adds up the bytes of keys and string values, not how many there are; numbers counts
  // numeric values; others counts booleans and nulls.
  std::size_t strings = 0, numbers = 0, others = 0;
  double sum = 0;

  // Any accessor error or an unknown type returns false, and every enclosing object and array
  // passes that false straight up; the recursion goes as deep as the text nests.
  bool value(simdjson::ondemand::value v) {
    simdjson::ondemand::json_type t;
    if (v.type().get(t)) return false;
    switch (t) {
      case simdjson::ondemand::json_type::object: {
        simdjson::ondemand::object o;
        if (v.get_object().get(o)) return false;
        for (auto f : o) {
          simdjson::ondemand::field field;
          if (std::move(f).get(field)) return false;
          std::string_view key;
          // The key is read before its value, in the order the text holds them, so its bytes count
          // toward strings like any other text.
          if (field.unescaped_key().get(key)) return false;
          strings += key.size();
          if (!value(field.value())) return false;
        }
        return true;
      }
      case simdjson::ondemand::json_type::array: {
        simdjson::ondemand::array a;
        if (v.get_array().get(a)) return false;
        for (auto e : a) {
          simdjson::ondemand::value ev;
          if (e.get(ev) || !value(ev)) return false;
        }
        return true;
      }
      case simdjson::ondemand::json_type::string: {
        std::string_view s;
        if (v.get_string().get(s)) return false;
        strings += s.size();
        return true;
      }
      case simdjson::ondemand::json_type::number: {
        double d;
        // Every number is read as a double, so integers too large for a double lose precision but
        // still count.
        if (v.get_double().get(d)) return false;
        sum += d;
        ++numbers;
        return true;
      }
      case simdjson::ondemand::json_type::boolean: {
        bool b;
        if (v.get_bool().get(b)) return false;
        ++others;
        return true;
      }
      case simdjson::ondemand::json_type::null: {
        bool n;
        // Calling is_null reads and checks the null token itself, not just its type.
        if (v.is_null().get(n)) return false;
        ++others;
        return true;
      }
      default:  // newer parsers name a token that starts no value
        break;
    }
    return false;
  }
};

}  // namespace vorn::bench
