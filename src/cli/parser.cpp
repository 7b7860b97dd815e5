/*
 * Turns the process arguments into nested matches, a help page or a rendered usage error, and then
 * into the command records. parse builds the declaration and calls parse_matches, whose Parser
 * reads one command level per level() call: each word goes to long_option, short_options,
 * subcommand or positional, and a subcommand word makes level() recurse for the rest of the words.
 * finish() then checks what is missing and fills in defaults. Every step returns a Stop, so the
 * first help request or error found ends the whole parse. Mistyped commands and options get a
 * suggestion from a Jaro-Winkler score.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/utf8.hpp"
#include "cli/help.hpp"

namespace vorn::cli {

namespace {

// Similarity of two words, 0 to 1, favouring a common start; used to suggest
// a command or option close to a mistyped one.
double jaro_winkler(std::string_view a, std::string_view b) {
  // Two empty words count as identical and one empty word as unrelated, which also keeps the
  // divisions by a.size() and b.size() below away from zero.
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match only within this distance of each other's position: half the longer word
  // minus one, never below zero. For 'sources' against 'source' it is 7/2 - 1 = 2; when both words
  // have at most three characters it is 0, so only same-position characters match.
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  // Each character of a is paired greedily with the first unpaired equal character of b inside the
  // window; the flags keep a character of b from being paired twice.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Walks the paired characters of both words in order, counting positions where they differ; j
  // never runs past b because both words hold exactly `matches` paired characters.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // The mean of the matched share of a, the matched share of b, and the share of matches in order
  // (each differing pair counting as half). For 'sources' against 'source': (6/7 + 1 + 1) / 3 ≈
  // 0.952.
  const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
                       (m - static_cast<double>(transpositions) / 2.0) / m) /
                      3.0;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
    ++prefix;
  }
  // A common start of up to four characters pulls the score toward 1 by 0.1 per character: the
  // shared 'sour' lifts 0.952 to 0.952 + 0.4 × 0.048 ≈ 0.971.
  return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

constexpr double kSimilarEnough = 0.7;

// The candidate scoring strictly above kSimilarEnough with the highest score, or none; on equal
// scores the earlier candidate stays.
std::optional<std::string> most_similar(std::string_view word,
                                        const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = kSimilarEnough;
  for (const std::string& c : candidates) {
    const double score = jaro_winkler(word, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

// The length of the UTF-8 character that starts at `text[i]`.
std::size_t char_length(std::string_view text, std::size_t i) {
  // Counts the continuation bytes (10xxxxxx) after the byte at i, stopping at the end of the text;
  // the result is at least 1, so the caller always moves forward.
  std::size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// How an argument is named in messages: its long form if it has one.
std::string arg_display(const ArgDecl& arg) {
  // The option form, then ' <' value name '>' for arguments that take a value.
  std::string name = arg.long_name.empty() ? std::string("-") + arg.letter : "--" + arg.long_name;
  if (arg.takes_value()) name += " <" + arg.value_name() + ">";
  return name;
}

using Tips = std::vector<std::vector<Styled>>;

const ArgDecl* find_long(const CommandDecl& cmd, std::string_view name) {
  for (const ArgDecl& a : cmd.args) {
    // Arguments without a long form are skipped, so an empty name, as from '--=x', never finds
    // one.
    if (!a.long_name.empty() && a.long_name == name) return &a;
  }
  return nullptr;
}

const ArgDecl* find_short(const CommandDecl& cmd, std::string_view letter) {
  for (const ArgDecl& a : cmd.args) {
    // Only a one-byte letter can match, so a multi-byte UTF-8 letter from a cluster always ends in
    // the unexpected-argument error; a letter of 0 marks an argument with no short form.
    if (a.letter != 0 && letter.size() == 1 && letter[0] == a.letter) return &a;
  }
  return nullptr;
}

// What has been read on one command level so far.
struct LevelState {
  const CommandDecl& cmd;
  const std::vector<std::string>& words;  // the command path down to it
  ArgMatches matches;
  // Shared by long and short forms, since both find the same ArgDecl: '-o x --output y' is caught
  // as a repeat.
  std::set<std::string, std::less<>> seen;  // ids of the arguments given
  // Moved into matches only by finish(), after the required check.
  std::vector<std::string> positional_values;
};

// A result that ends the level early: help, or a usage error. None: read on.
using Stop = std::optional<MatchResult>;

class Parser {
 public:
  // args_ is a reference, so the argument vector must outlive the parser; parse_matches keeps both
  // within one call.
  Parser(const std::vector<std::string>& args, std::string_view program, bool color)
      : args_(args), program_(program), color_(color) {}

  MatchResult level(const CommandDecl& cmd, std::vector<std::string> words, std::size_t i);

 private:
  // The steps of level(), each for the word at `i`; those that take the
  // next word as a value move `i` onto it.
  Stop long_option(LevelState& state, std::size_t& i) const;
  Stop short_options(LevelState& state, std::size_t& i) const;
  // Help, a usage error, or none once the nested level has been read into
  // `state.matches`: either way the level's words end here.
  Stop subcommand(LevelState& state, std::size_t i);
  Stop positional(LevelState& state, const std::string& word) const;
  // Checks what the words left out and fills in the defaults.
  MatchResult finish(LevelState& state, bool no_words) const;

  UsageError repeated(const LevelState& state, const ArgDecl& arg) const;
  UsageError switch_value(const LevelState& state, const std::string& value,
                          const std::string& shown) const;
  std::variant<std::string, UsageError> next_value(const LevelState& state, const ArgDecl& arg,
                                                   std::size_t& at) const;
  Stop store(LevelState& state, const ArgDecl& arg, const std::string& value) const;

  UsageError error(const CommandDecl& cmd, const std::vector<std::string>& words,
                   std::vector<Styled> message, Tips tips = {}) const {
    return UsageError{render_usage_error(cmd, CommandPath{program_, words}, message, tips, color_)};
  }
  HelpRequest help(const CommandDecl& cmd, const std::vector<std::string>& words, bool long_help,
                   bool to_stderr = false) const {
    return HelpRequest{render_help(cmd, CommandPath{program_, words}, long_help, color_),
                       to_stderr};
  }
  MatchResult help_command(const CommandDecl& parent, const std::vector<std::string>& words,
                           std::size_t i) const;
  // Checks `value` against the kind of `arg`: an error message, or nothing.
  std::optional<std::vector<Styled>> check_value(const ArgDecl& arg,
                                                 const std::string& value) const;

  const std::vector<std::string>& args_;
  std::string program_;
  bool color_;
};

std::optional<std::vector<Styled>> Parser::check_value(const ArgDecl& arg,
                                                       const std::string& value) const {
  switch (arg.kind) {
    case ArgKind::Switch:
      break;
    case ArgKind::Text:
    case ArgKind::TextList:
      if (!is_valid_utf8(value)) {
        return std::vector<Styled>{paint("invalid UTF-8 was detected in one or more arguments")};
      }
      break;
    // For paths only an empty value is refused, such as a joined '--name=' with nothing after it.
    case ArgKind::Path:
      if (value.empty()) {
        return std::vector<Styled>{paint("a value is required for '"), invalid(arg_display(arg)),
                                   paint("' but none was supplied")};
      }
      break;
    case ArgKind::Unsigned:
      // Only the check happens here; the parsed number is dropped and the stored value stays the
      // original text.
      if (Result<std::uint64_t> n = parse_unsigned(value); !n) {
        return std::vector<Styled>{paint("invalid value '"), invalid(to_lossy_utf8(value)),
                                   paint("' for '"), literal(arg_display(arg)),
                                   paint("': " + n.error().message())};
      }
      break;
  }
  return std::nullopt;
}

MatchResult Parser::help_command(const CommandDecl& parent, const std::vector<std::string>& words,
                                 std::size_t i) const {
  // Starts at the command where 'help' was typed and walks down one subcommand per remaining word:
  // 'vorn help sources list' ends on the long help of 'list' with the path {"sources", "list"}.
  const CommandDecl* target = &parent;
  std::vector<std::string> target_words = words;
  // Recognised below by address, so only pointers to this local object stand for the help command.
  const CommandDecl help_decl = help_subcommand_decl();
  for (; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    const CommandDecl* next = target->find_subcommand(word);
    // A declared subcommand of that name wins; otherwise 'help' names the help command only where
    // the current target has subcommands.
    if (next == nullptr && !target->subcommands.empty() && word == "help") next = &help_decl;
    if (next == nullptr) {
      // Shown against the help command, with the path of the level where 'help' was typed plus
      // 'help'; suggestions come only from the current target's visible subcommands.
      std::vector<std::string> help_words = words;
      help_words.push_back("help");
      std::vector<std::string> names;
      for (const CommandDecl& sub : target->subcommands) {
        if (!sub.hidden) names.push_back(sub.name);
      }
      Tips tips;
      if (auto similar = most_similar(word, names)) {
        tips.push_back({paint("a similar subcommand exists: '"), valid(*similar), paint("'")});
      }
      return error(help_decl, help_words,
                   {paint("unrecognized subcommand '"), invalid(to_lossy_utf8(word)), paint("'")},
                   std::move(tips));
    }
    target = next;
    target_words.push_back(word);
    // The help command has nothing below it, so the walk stops with i on this word.
    if (target == &help_decl) break;
  }
  if (target == &help_decl) {
    // `help help` names the help command itself, which has nothing below it.
    if (i + 1 < args_.size()) {
      return error(
          help_decl, target_words,
          {paint("unexpected argument '"), invalid(to_lossy_utf8(args_[i + 1])), paint("' found")});
    }
    return help(help_decl, target_words, true);
  }
  // With no words after 'help' the target is the command where it was typed; this path always
  // shows the long page.
  return help(*target, target_words, true);
}

UsageError Parser::repeated(const LevelState& state, const ArgDecl& arg) const {
  return error(state.cmd, state.words,
               {paint("the argument '"), invalid(arg_display(arg)),
                paint("' cannot be used multiple times")});
}

UsageError Parser::switch_value(const LevelState& state, const std::string& value,
                                const std::string& shown) const {
  return error(state.cmd, state.words,
               {paint("unexpected value '"), invalid(to_lossy_utf8(value)), paint("' for '"),
                literal(shown), paint("' found; no more were expected")});
}

// A value not joined to its option is the next word, unless that word
// looks like an option itself.
std::variant<std::string, UsageError> Parser::next_value(const LevelState& state,
                                                         const ArgDecl& arg,
                                                         std::size_t& at) const {
  // A next word starting with '-' is refused, so values like '-' or '-5' need the joined form:
  // '--name=-5' or '-n-5'.
  if (at + 1 < args_.size() && !args_[at + 1].starts_with("-")) {
    ++at;
    return args_[at];
  }
  return error(state.cmd, state.words,
               {paint("a value is required for '"), invalid(arg_display(arg)),
                paint("' but none was supplied")});
}

Stop Parser::store(LevelState& state, const ArgDecl& arg, const std::string& value) const {
  if (auto message = check_value(arg, value)) {
    return error(state.cmd, state.words, std::move(*message));
  }
  // Replaces rather than appends: repeats were already refused through state.seen, so each option
  // holds one value.
  state.matches.values[arg.id] = {value};
  return std::nullopt;
}

// --name, --name=value, --name value.
Stop Parser::long_option(LevelState& state, std::size_t& i) const {
  const CommandDecl& cmd = state.cmd;
  const std::string& word = args_[i];
  const std::size_t eq = word.find('=');
  // For '--name=value', eq is 6, giving name 'name' and joined value 'value'; '--name=' gives an
  // empty joined value, which still counts as given.
  const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  std::optional<std::string> joined;
  if (eq != std::string::npos) joined = word.substr(eq + 1);
  // Checked before the declared arguments, so with help_switch set no declared argument can take
  // '--help'.
  if (name == "help" && cmd.help_switch) {
    if (joined) return switch_value(state, *joined, "--help");
    return help(cmd, state.words, true);
  }
  const ArgDecl* arg = find_long(cmd, name);
  if (arg == nullptr) {
    std::vector<std::string> names;
    for (const ArgDecl& a : cmd.args) {
      if (!a.long_name.empty()) names.push_back(a.long_name);
    }
    if (cmd.help_switch) names.push_back("help");
    Tips tips;
    if (auto similar = most_similar(name, names)) {
      tips.push_back({paint("a similar argument exists: '"), valid("--" + *similar), paint("'")});
    }
    // The word is shown only up to '=', leaving any joined value out of the message.
    return error(cmd, state.words,
                 {paint("unexpected argument '"), invalid(to_lossy_utf8(word.substr(0, eq))),
                  paint("' found")},
                 std::move(tips));
  }
  if (!state.seen.insert(arg->id).second) return repeated(state, *arg);
  if (!arg->takes_value()) {
    if (joined) return switch_value(state, *joined, "--" + arg->long_name);
    // Switches are stored as the text 'true'; finish() gives absent ones 'false'.
    state.matches.values[arg->id] = {"true"};
    return std::nullopt;
  }
  // Without a joined value, next_value may move i onto the following word, so level() skips it.
  if (joined) return store(state, *arg, *joined);
  auto next = next_value(state, *arg, i);
  if (auto* e = std::get_if<UsageError>(&next)) return std::move(*e);
  return store(state, *arg, std::get<std::string>(next));
}

// A cluster of letters: switches, possibly ending in one option whose value
// is the rest of the word or the next word.
Stop Parser::short_options(LevelState& state, std::size_t& i) const {
  const CommandDecl& cmd = state.cmd;
  const std::string& word = args_[i];
  // j steps by whole UTF-8 characters, so a multi-byte letter is reported whole in the error.
  for (std::size_t j = 1; j < word.size();) {
    const std::size_t len = char_length(word, j);
    const std::string letter = word.substr(j, len);
    // '-h' anywhere in a cluster shows the short page, while '--help' shows the long one.
    if (letter == "h" && cmd.help_switch) return help(cmd, state.words, false);
    const ArgDecl* arg = find_short(cmd, letter);
    if (arg == nullptr) {
      return error(
          cmd, state.words,
          {paint("unexpected argument '"), invalid(to_lossy_utf8("-" + letter)), paint("' found")});
    }
    if (!state.seen.insert(arg->id).second) return repeated(state, *arg);
    j += len;
    if (!arg->takes_value()) {
      // '-v=x' for a switch is an error naming the value 'x'.
      if (j < word.size() && word[j] == '=') {
        return switch_value(state, word.substr(j + 1), std::string("-") + arg->letter);
      }
      state.matches.values[arg->id] = {"true"};
      continue;
    }
    // An option taking a value ends the cluster: the rest of the word is its value as is ('-ofile'
    // gives 'file'); with nothing left, the next word is taken.
    if (j < word.size()) return store(state, *arg, word.substr(j));
    auto next = next_value(state, *arg, i);
    if (auto* e = std::get_if<UsageError>(&next)) return std::move(*e);
    return store(state, *arg, std::get<std::string>(next));
  }
  return std::nullopt;
}

// `help ...`, or a nested command that reads the rest of the words.
Stop Parser::subcommand(LevelState& state, std::size_t i) {
  const CommandDecl& cmd = state.cmd;
  const std::string& word = args_[i];
  // Checked before the declared subcommands, so here 'help' always opens the help walk.
  if (word == "help") return help_command(cmd, state.words, i + 1);
  if (const CommandDecl* sub = cmd.find_subcommand(word)) {
    std::vector<std::string> sub_words = state.words;
    sub_words.push_back(word);
    // The nested level reads every remaining word; its help or error is returned unchanged, and on
    // success this level stops reading.
    MatchResult nested = level(*sub, std::move(sub_words), i + 1);
    auto* sub_matches = std::get_if<ArgMatches>(&nested);
    if (sub_matches == nullptr) return nested;
    state.matches.subcommand_name = word;
    state.matches.subcommand = std::make_shared<const ArgMatches>(std::move(*sub_matches));
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const CommandDecl& s : cmd.subcommands) {
    if (!s.hidden) names.push_back(s.name);
  }
  // 'help' is suggested too since this level accepts it; hidden subcommands are left out.
  names.push_back("help");
  Tips tips;
  if (auto similar = most_similar(word, names)) {
    tips.push_back({paint("a similar subcommand exists: '"), valid(*similar), paint("'")});
  }
  return error(cmd, state.words,
               {paint("unrecognized subcommand '"), invalid(to_lossy_utf8(word)), paint("'")},
               std::move(tips));
}

Stop Parser::positional(LevelState& state, const std::string& word) const {
  const ArgDecl* arg = state.cmd.positional_arg();
  // Only the argument positional_arg() returns takes words: a TextList takes each one, any other
  // kind just one, and any further word is an error.
  if (arg == nullptr || (arg->kind != ArgKind::TextList && !state.positional_values.empty())) {
    return error(state.cmd, state.words,
                 {paint("unexpected argument '"), invalid(to_lossy_utf8(word)), paint("' found")});
  }
  if (auto message = check_value(*arg, word)) {
    return error(state.cmd, state.words, std::move(*message));
  }
  state.positional_values.push_back(word);
  return std::nullopt;
}

MatchResult Parser::finish(LevelState& state, bool no_words) const {
  const CommandDecl& cmd = state.cmd;
  ArgMatches& matches = state.matches;
  if (!cmd.subcommands.empty() && matches.subcommand == nullptr) {
    // With no words at all and help_when_empty set, the short help goes to standard error instead
    // of the error; no_words is false once any word, even '--', was read.
    if (no_words && cmd.help_when_empty) return help(cmd, state.words, false, true);
    CommandPath path{program_, state.words};
    return error(cmd, state.words,
                 {paint("'"), literal(path.display()),
                  paint("' requires a subcommand but one was not provided")});
  }
  if (const ArgDecl* positional = cmd.positional_arg()) {
    if (state.positional_values.empty() && positional->required) {
      return error(cmd, state.words,
                   {paint("the following required arguments were not provided:\n  "),
                    valid("<" + positional->value_name() + ">")});
    }
    if (!state.positional_values.empty()) {
      matches.values[positional->id] = std::move(state.positional_values);
    }
  }
  // Arguments still without a value get their default; switches without one read 'false', and the
  // rest stay absent, so find() returns null for them.
  for (const ArgDecl& arg : cmd.args) {
    if (matches.values.contains(arg.id)) continue;
    if (arg.default_value) {
      matches.values[arg.id] = {*arg.default_value};
    } else if (arg.kind == ArgKind::Switch) {
      matches.values[arg.id] = {"false"};
    }
  }
  return std::move(matches);
}

// One command level, from the word at `i`: its options and positional
// words, up to a nested command, which reads the rest.
MatchResult Parser::level(const CommandDecl& cmd, std::vector<std::string> words, std::size_t i) {
  // Lets finish() tell whether this level read any word at all.
  const std::size_t start = i;
  LevelState state{cmd, words, {}, {}, {}};
  bool only_positional = false;  // after "--"
  // The option steps may move i past a consumed value, so ++i goes on to the next unread word.
  for (; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    Stop stop;
    // After '--' every word is positional, even on a command with subcommands.
    if (only_positional) {
      stop = positional(state, word);
    } else if (word == "--") {
      only_positional = true;
    } else if (word.starts_with("--")) {
      stop = long_option(state, i);
    } else if (word.size() > 1 && word[0] == '-') {
      stop = short_options(state, i);
    } else if (!cmd.subcommands.empty()) {
      stop = subcommand(state, i);
      if (!stop) break;
    } else {
      stop = positional(state, word);
    }
    if (stop) return std::move(*stop);
  }
  return finish(state, i == start);
}

}  // namespace

const std::vector<std::string>* ArgMatches::find(std::string_view id) const {
  auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "vorn";
  // filename() of a path ending in a separator, such as 'bin/', is empty, which also falls back to
  // 'vorn'.
  std::string name = std::filesystem::path(args[0]).filename().string();
  return name.empty() ? "vorn" : name;
}

Result<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  // A leading '+' is dropped; '-' is not, so '-5' fails as a bad digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" is not empty, so its reason is the bad digit.
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  // Reading goes on after an overflow, so a later non-digit still wins: '99999999999999999999x'
  // reports the bad digit, not 'too large'.
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // value * 10 + d passes UINT64_MAX exactly when value > (UINT64_MAX - d) / 10, tested without
    // computing the overflowing product.
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return fail("number too large to fit in target type");
  return value;
}

MatchResult parse_matches(const CommandDecl& decl, const std::vector<std::string>& args,
                          std::string_view program, bool color) {
  Parser parser(args, program, color);
  // args[0] is the program, so reading starts at 1 with an empty path; an empty vector starts at 0
  // and reads nothing.
  return parser.level(decl, {}, args.empty() ? 0 : 1);
}

UsageError format_cli_parse_error(const Error& error, std::string_view program, bool color) {
  const CommandDecl decl = build_cli_command();
  return UsageError{render_usage_error(decl, CommandPath{std::string(program), {}},
                                       {paint(error.message())}, {}, color)};
}

ParseResult parse(const std::vector<std::string>& args, bool color) {
  const CommandDecl decl = build_cli_command();
  const std::string program = program_name(args);
  MatchResult result = parse_matches(decl, args, program, color);
  // Help and usage errors pass straight through; only full matches are converted into records.
  if (auto* help = std::get_if<HelpRequest>(&result)) return std::move(*help);
  if (auto* error = std::get_if<UsageError>(&result)) return std::move(*error);
  Result<Cli> cli = cli_from_matches(std::get<ArgMatches>(result));
  // A conversion failure is rendered as a usage error against the top-level command.
  if (!cli) return format_cli_parse_error(cli.error(), program, color);
  return std::move(*cli);
}

}  // namespace vorn::cli
