/*
 * Draws a one-line progress bar from a template. The constructor parses the template once into
 * parts and draws at once. Each change takes the mutex, updates the position or message and calls
 * draw_locked, which throttles redraws and writes render_locked's line after a carriage return.
 * render_locked builds styled pieces part by part, then cuts only the message so that the line
 * fits one column short of the width. finish_and_clear erases the line and stops every later draw;
 * the destructor calls it too.
 */
#include "execution/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace vorn {

namespace {

// Braille dots turning clockwise.
constexpr std::string_view kSpinnerFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// A linear scan of the table; any unknown name, the empty one included, gives Color::Default, so
// "{bar:40}" keeps the default colours.
Color color_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Color> kNames[] = {
      {"black", Color::Black},
      {"red", Color::Red},
      {"green", Color::Green},
      {"yellow", Color::Yellow},
      {"blue", Color::Blue},
      {"magenta", Color::Magenta},
      {"cyan", Color::Cyan},
      {"white", Color::White},
      {"bright_black", Color::BrightBlack},
      {"bright_red", Color::BrightRed},
      {"bright_green", Color::BrightGreen},
      {"bright_yellow", Color::BrightYellow},
      {"bright_blue", Color::BrightBlue},
      {"bright_magenta", Color::BrightMagenta},
      {"bright_cyan", Color::BrightCyan},
      {"bright_white", Color::BrightWhite},
  };
  for (const auto& [n, c] : kNames) {
    if (n == name) return c;
  }
  return Color::Default;
}

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Counts bytes that are not continuation bytes, one column per code point; a character that the
// terminal shows two columns wide still counts one.
std::size_t column_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// `text` cut to at most `columns` characters.
std::string cut(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts at the first byte of character number columns + 1: "abcd" with 2 gives "ab", and 0
      // gives "".
      if (seen == columns) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::size_t terminal_columns(int fd) {
  winsize ws{};
  // A failed query, as on a stream that is no terminal, or a reported width of 0 falls back to 80
  // columns.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::vector<ProgressBar::Part> ProgressBar::parse(std::string_view tmpl) {
  std::vector<Part> parts;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const std::size_t open = tmpl.find('{', i);
    // An unmatched "{" or "{" without a later "}" makes the rest of the template literal text.
    const std::size_t close = open == std::string_view::npos ? open : tmpl.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      parts.push_back({Part::Literal, std::string(tmpl.substr(i))});
      break;
    }
    if (open > i) parts.push_back({Part::Literal, std::string(tmpl.substr(i, open - i))});
    std::string_view inside = tmpl.substr(open + 1, close - open - 1);
    std::string_view key = inside.substr(0, inside.find(':'));
    // The key runs to the first colon and the spec follows it: "bar:40.cyan/blue" gives key "bar"
    // and spec "40.cyan/blue"; without a colon the spec is empty.
    std::string_view spec =
        key.size() < inside.size() ? inside.substr(key.size() + 1) : std::string_view();
    Part part;
    if (key == "spinner") {
      part.kind = Part::Spinner;
    } else if (key == "bar") {
      part.kind = Part::Bar;
    } else if (key == "pos") {
      part.kind = Part::Pos;
    } else if (key == "len") {
      part.kind = Part::Len;
    } else if (key == "percent") {
      part.kind = Part::Percent;
    } else if (key == "msg") {
      part.kind = Part::Msg;
    } else {
      // Not a key: shown as written.
      parts.push_back({Part::Literal, std::string(tmpl.substr(open, close - open + 1))});
      i = close + 1;
      continue;
    }
    // spec: [width][.colour[/colour]]
    const std::size_t dot = spec.find('.');
    std::string_view width = spec.substr(0, dot);
    // from_chars leaves width at 0 when there are no leading digits, as in ".green"; a bar then
    // falls back to 20 columns.
    std::from_chars(width.data(), width.data() + width.size(), part.width);
    if (dot != std::string_view::npos) {
      std::string_view colours = spec.substr(dot + 1);
      const std::size_t slash = colours.find('/');
      // Only the first colour applies to a part other than the bar; "rest" is read by the bar
      // alone.
      part.fg = color_named(colours.substr(0, slash));
      if (slash != std::string_view::npos) part.rest = color_named(colours.substr(slash + 1));
    }
    parts.push_back(std::move(part));
    i = close + 1;
  }
  return parts;
}

ProgressBar::ProgressBar(std::uint64_t length, std::string_view tmpl,
                         std::string_view progress_chars, OutputStream& stream, Options options)
    : parts_(parse(tmpl)),
      progress_chars_(characters(progress_chars)),
      stream_(&stream),
      options_(options),
      length_(length) {
  // Fewer than three characters are padded with spaces, so "=>" draws the rest as " "; extra
  // characters are kept but never used.
  progress_chars_.resize(3, " ");
  std::lock_guard lock(mutex_);
  // A forced first draw, so a visible bar shows before the first step.
  draw_locked(true);
}

ProgressBar ProgressBar::on_stderr(std::uint64_t length, std::string_view tmpl,
                                   std::string_view progress_chars) {
  Options options;
  options.visible = ::isatty(STDERR_FILENO) == 1;
  options.color = stderr_color_enabled();
  return ProgressBar(length, tmpl, progress_chars, err(), options);
}

ProgressBar::~ProgressBar() {
  finish_and_clear();
}

void ProgressBar::inc(std::uint64_t delta) {
  std::lock_guard lock(mutex_);
  // Clamped to the length; reaching it forces a draw, so that the full bar shows even inside the
  // redraw interval.
  position_ = std::min(length_, position_ + delta);
  draw_locked(position_ == length_);
}

void ProgressBar::set_message(Styled message) {
  std::lock_guard lock(mutex_);
  message_ = std::move(message);
  draw_locked(false);
}

void ProgressBar::inc_with_message(std::uint64_t delta, Styled message) {
  std::lock_guard lock(mutex_);
  position_ = std::min(length_, position_ + delta);
  message_ = std::move(message);
  draw_locked(position_ == length_);
}

void ProgressBar::finish_and_clear() {
  std::lock_guard lock(mutex_);
  // A second call, as from the destructor after an explicit one, does nothing.
  if (finished_) return;
  finished_ = true;
  if (on_screen_) {
    // A carriage return and an erase of the whole line leave the cursor at the start of an empty
    // line.
    stream_->write(std::string_view("\r\x1b[2K"));
    stream_->flush();
    on_screen_ = false;
  }
}

std::uint64_t ProgressBar::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::string ProgressBar::render() const {
  std::lock_guard lock(mutex_);
  return render_locked();
}

std::string ProgressBar::render_locked() const {
  // The pieces first, so that the message alone can be cut to the width.
  std::vector<Styled> pieces;
  // The largest size_t marks "no msg part"; the later check msg_piece < pieces.size() relies on
  // it.
  std::size_t msg_piece = static_cast<std::size_t>(-1);
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Part::Literal:
        pieces.push_back(paint(part.text));
        break;
      case Part::Spinner: {
        const std::size_t frames = std::size(kSpinnerFrames);
        pieces.push_back(paint(std::string(kSpinnerFrames[spinner_frame_ % frames]), part.fg));
        break;
      }
      case Part::Bar: {
        const std::size_t width = part.width == 0 ? 20 : part.width;
        const std::size_t filled =
            length_ == 0 ? width : static_cast<std::size_t>(position_ * width / length_);
        // The current character shows only part way through: not at position 0, and not when the
        // bar is full.
        const bool head = filled < width && position_ > 0;
        std::string done;
        for (std::size_t k = 0; k < filled; ++k) done += progress_chars_[0];
        std::string rest;
        if (head) rest += progress_chars_[1];
        for (std::size_t k = filled + (head ? 1 : 0); k < width; ++k) rest += progress_chars_[2];
        pieces.push_back(paint(std::move(done), part.fg));
        pieces.push_back(paint(std::move(rest), part.rest));
        break;
      }
      case Part::Pos:
        pieces.push_back(paint(std::to_string(position_)));
        break;
      case Part::Len:
        pieces.push_back(paint(std::to_string(length_)));
        break;
      case Part::Percent:
        // Rounded down, and 100 for a bar of no steps.
        pieces.push_back(paint(std::to_string(length_ == 0 ? 100 : position_ * 100 / length_)));
        break;
      case Part::Msg:
        msg_piece = pieces.size();
        pieces.push_back(message_);
        break;
    }
  }
  if (options_.width > 0 || options_.visible) {
    // A line longer than the terminal would wrap, and clearing it would
    // leave its first part behind.
    const std::size_t columns =
        (options_.width > 0 ? options_.width : terminal_columns(stream_->fd())) - 1;
    std::size_t used = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k != msg_piece) used += column_count(pieces[k].text);
    }
    if (msg_piece < pieces.size()) {
      // The message gets the columns the other pieces leave, or none when they already fill the
      // line.
      pieces[msg_piece].text = cut(pieces[msg_piece].text, used < columns ? columns - used : 0);
    }
  }
  std::string line;
  for (const Styled& piece : pieces) {
    // Empty pieces are skipped, so an empty bar half or message adds no colour codes.
    if (!piece.text.empty()) vorn::render(line, piece, options_.color);
  }
  return line;
}

void ProgressBar::draw_locked(bool force) {
  if (!options_.visible || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced changes within kRedrawInterval of the last draw are dropped once the bar is on
  // screen.
  if (!force && on_screen_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  // The spinner moves only per draw, which is why render() leaves it where it is.
  ++spinner_frame_;
  std::string text = "\r";
  text += render_locked();
  // Erases whatever a longer earlier line left to the right of this one.
  text += "\x1b[K";
  stream_->write(std::string_view(text));
  stream_->flush();
  on_screen_ = true;
}

}  // namespace vorn
