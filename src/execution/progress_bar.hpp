#pragma once

// A one-line progress bar for the terminal, drawn from a template such as
//
//   {spinner:.green} [{bar:40.cyan/blue}] {pos}/{len} ({percent}%) {msg}
//
// Keys: spinner, bar, pos, len, percent, msg. A key may carry a width and
// colours after a colon: "{bar:40.cyan/blue}" is a bar 40 columns wide whose
// finished part is cyan and whose rest is blue; "{spinner:.green}" a green
// spinner. The bar is drawn with three progress characters: finished,
// current, rest ("=>-").
//
// Advancing and relabelling are safe from many threads at once. The bar
// redraws when it changes, at most every `kRedrawInterval`; it draws nothing
// at all when it is hidden (standard error is not a terminal).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.hpp"
#include "base/style.hpp"

namespace vorn {

class ProgressBar {
 public:
  static constexpr std::chrono::milliseconds kRedrawInterval{50};

  struct Options {
    bool visible = false;  // draw at all
    bool color = false;    // with colours
    // Columns to fit the line into; 0 asks the stream's terminal.
    std::size_t width = 0;
  };

  // A bar of `length` steps on `stream`.
  ProgressBar(std::uint64_t length, std::string_view tmpl, std::string_view progress_chars,
              OutputStream& stream, Options options);

  // A bar on standard error, shown only when it is a terminal, coloured by
  // the colour decision for standard error.
  static ProgressBar on_stderr(std::uint64_t length, std::string_view tmpl,
                               std::string_view progress_chars);

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  void inc(std::uint64_t delta = 1);
  void set_message(Styled message);
  // Advances and relabels in one redraw.
  void inc_with_message(std::uint64_t delta, Styled message);

  // Removes the bar from the terminal; later calls draw nothing.
  void finish_and_clear();

  std::uint64_t position() const;

  // The line as it would be drawn now, without moving the spinner.
  std::string render() const;

 private:
  struct Part {
    enum Kind { Literal, Spinner, Bar, Pos, Len, Percent, Msg } kind = Literal;
    std::string text;  // Literal
    std::size_t width = 0;
    Color fg = Color::Default;
    Color rest = Color::Default;
  };
  static std::vector<Part> parse(std::string_view tmpl);
  std::string render_locked() const;
  void draw_locked(bool force);

  mutable std::mutex mutex_;
  std::vector<Part> parts_;
  std::vector<std::string> progress_chars_;  // finished, current, rest
  OutputStream* stream_;
  Options options_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  Styled message_;
  std::size_t spinner_frame_ = 0;
  bool on_screen_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace vorn
