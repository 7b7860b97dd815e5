/*
 * Holds one JSON value as a variant of null, boolean, signed or unsigned 64-bit integer, double,
 * string, array or object, with arrays and objects nesting further values. The constructors choose
 * the alternative from the argument type. The kind tests and pointer accessors read it back, and
 * storage() exposes the variant for visitation. Objects use a transparent comparator, so members
 * can be looked up by string_view without building a std::string.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// A generic JSON value. Object keys are kept in byte order of the texts.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(std::int64_t i) : v_(i) {}
  JsonValue(std::uint64_t u) : v_(u) {}
  // Without this overload a plain int literal would be ambiguous among the integer, double and
  // bool constructors; it always becomes the signed kind.
  JsonValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  // Needed so a string literal becomes a string: otherwise the pointer would convert to bool
  // before any user-defined conversion to std::string.
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}
  JsonValue(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  // True for all three numeric kinds; callers must still check which one is held before reading
  // it.
  bool is_number() const {
    return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_) ||
           std::holds_alternative<double>(v_);
  }

  // Pointers to the held value, nullptr when it holds another kind.
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Lets callers visit every alternative at once, as the JSON writer's tree walk does.
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  // Numbers compare by kind and value: 1 (signed) and 1 (unsigned) differ.
  bool operator==(const JsonValue& other) const { return v_ == other.v_; }

 private:
  Storage v_;
};

}  // namespace vorn
