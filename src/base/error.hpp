#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vorn {

// An error value: what went wrong, and the chain of causes behind it,
// outermost first. Context is added as the error travels up.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error: `message` becomes the message and the old message the
  // first cause.
  Error context(std::string message) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(message);
    return std::move(*this);
  }
  Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// An error value thrown where none can be returned (a constructor, an
// instance made on first use); the command's report shows it whole.
class ErrorException : public std::exception {
 public:
  explicit ErrorException(Error error) : error_(std::move(error)) {}
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return error_.message().c_str(); }

 private:
  Error error_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Adds context to the error of a result, leaving a success untouched.
template <typename T>
Result<T> with_context(Result<T> result, std::string message) {
  if (!result) return std::unexpected<Error>(std::move(result.error()).context(std::move(message)));
  return result;
}

// The text of an errno value, as the system describes it ("No such file or
// directory (os error 2)").
std::string os_error_text(int errnum);

}  // namespace vorn
