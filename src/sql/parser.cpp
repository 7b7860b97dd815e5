#include "sql/parser.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/text_case.hpp"

namespace vorn::sql {

namespace {

// Binding strength of the infix and postfix forms, weakest first.
enum Precedence : int {
  kPrecLowest = 0,
  kPrecOr = 1,
  kPrecAnd = 2,
  kPrecNot = 3,
  kPrecCompare = 4,
  kPrecBitOr = 5,
  kPrecBitAnd = 6,
  kPrecConcat = 7,
  kPrecAdd = 8,
  kPrecMultiply = 9,
  kPrecPower = 10,
  kPrecUnary = 11,
  kPrecAtTimeZone = 12,
  kPrecPostfix = 13,
};

enum class Infix : std::uint8_t {
  None,
  Binary,
  Is,
  NotInfix,  // NOT IN, NOT LIKE, NOT BETWEEN, ...
  In,
  Between,
  Like,
  NullTest,  // ISNULL, NOTNULL
  AtTimeZone,
  Collate,
  DoubleColon,
  Subscript,
  PathAccess,   // col:path
  FieldAccess,  // (e).field
};

struct InfixForm {
  Infix form = Infix::None;
  int precedence = -1;
  std::uint32_t tokens = 1;  // of the operator: a shift ">>" is two ">"
};

bool is_name(const Token& t) {
  return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName;
}

bool is_like_keyword(Keyword k) {
  return k == Keyword::LIKE || k == Keyword::ILIKE || k == Keyword::RLIKE || k == Keyword::REGEXP ||
         k == Keyword::GLOB || k == Keyword::SIMILAR;
}

// The words that join or make conditions: no type parameter list holds
// them.
bool joins_conditions(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  switch (t.keyword) {
    case Keyword::AND:
    case Keyword::OR:
    case Keyword::XOR:
    case Keyword::IS:
    case Keyword::IN:
    case Keyword::BETWEEN:
      return true;
    default:
      return is_like_keyword(t.keyword);
  }
}

// Words that end a SELECT list: the clauses that may follow it directly.
bool ends_select_list(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  switch (t.keyword) {
    case Keyword::FROM:
    case Keyword::INTO:
    case Keyword::WHERE:
    case Keyword::GROUP:
    case Keyword::HAVING:
    case Keyword::QUALIFY:
    case Keyword::WINDOW:
    case Keyword::ORDER:
    case Keyword::LIMIT:
    case Keyword::OFFSET:
    case Keyword::FETCH:
    case Keyword::UNION:
    case Keyword::INTERSECT:
    case Keyword::EXCEPT:
    case Keyword::MINUS:
    case Keyword::FOR:
    case Keyword::CLUSTER:
    case Keyword::DISTRIBUTE:
    case Keyword::SORT:
      return true;
    default:
      return false;
  }
}

// Words after which no type parameter list goes on: an alias or the clause
// after a SELECT list.
bool ends_type_look_ahead(const Token& t) {
  return t.is(Keyword::AS) || ends_select_list(t);
}

// Whether a type may start with `t`: a name other than the words after
// which no type parameter list goes on.
bool can_start_type(const Token& t) {
  return is_name(t) && !joins_conditions(t) && !ends_type_look_ahead(t);
}

// Whether `t` is a word spelling `lower` (ASCII letters, any case).
bool word_is(std::string_view sql, const Token& t, std::string_view lower) {
  return t.kind == TokenKind::Word && equals_ignoring_ascii_case(t.text(sql), lower);
}

// Type names whose parameters stand in angle brackets.
bool takes_type_parameters(std::string_view sql, const Token& t) {
  return t.is(Keyword::ARRAY) || word_is(sql, t, "map") || word_is(sql, t, "struct");
}

// Words that never start an expression, even though other keywords may be
// used as names.
bool is_reserved(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  switch (t.keyword) {
    case Keyword::SELECT:
    case Keyword::FROM:
    case Keyword::WHERE:
    case Keyword::GROUP:
    case Keyword::HAVING:
    case Keyword::ORDER:
    case Keyword::LIMIT:
    case Keyword::UNION:
    case Keyword::INTERSECT:
    case Keyword::EXCEPT:
    case Keyword::AND:
    case Keyword::OR:
    case Keyword::WHEN:
    case Keyword::THEN:
    case Keyword::ELSE:
    case Keyword::END:
    case Keyword::AS:
    case Keyword::IS:
    case Keyword::IN:
    case Keyword::BETWEEN:
    case Keyword::LIKE:
    case Keyword::ILIKE:
    case Keyword::DISTINCT:
    case Keyword::INTO:
    case Keyword::ON:
      return true;
    default:
      return false;
  }
}

bool is_date_part(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  switch (t.keyword) {
    case Keyword::YEAR:
    case Keyword::YEARS:
    case Keyword::QUARTER:
    case Keyword::MONTH:
    case Keyword::MONTHS:
    case Keyword::WEEK:
    case Keyword::DAY:
    case Keyword::DAYS:
    case Keyword::HOUR:
    case Keyword::HOURS:
    case Keyword::MINUTE:
    case Keyword::MINUTES:
    case Keyword::SECOND:
    case Keyword::SECONDS:
    case Keyword::MILLISECOND:
    case Keyword::MICROSECOND:
      return true;
    default:
      return false;
  }
}

// Special values written without an argument list.
bool is_bare_function(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  switch (t.keyword) {
    case Keyword::CURRENT_DATE:
    case Keyword::CURRENT_TIME:
    case Keyword::CURRENT_TIMESTAMP:
    case Keyword::LOCALTIME:
    case Keyword::LOCALTIMESTAMP:
    case Keyword::CURRENT_USER:
    case Keyword::SESSION_USER:
    case Keyword::CURRENT_ROLE:
    case Keyword::CURRENT_SCHEMA:
    case Keyword::CURRENT_CATALOG:
    case Keyword::SYSDATE:
      return true;
    default:
      return false;
  }
}

bool is_open(TokenKind k) {
  return k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace;
}
bool is_close(TokenKind k) {
  return k == TokenKind::RParen || k == TokenKind::RBracket || k == TokenKind::RBrace;
}
TokenKind closer_of(TokenKind open) {
  switch (open) {
    case TokenKind::LParen:
      return TokenKind::RParen;
    case TokenKind::LBracket:
      return TokenKind::RBracket;
    default:
      return TokenKind::RBrace;
  }
}
std::string_view bracket_text(TokenKind k) {
  switch (k) {
    case TokenKind::LParen:
      return "(";
    case TokenKind::RParen:
      return ")";
    case TokenKind::LBracket:
      return "[";
    case TokenKind::RBracket:
      return "]";
    case TokenKind::LBrace:
      return "{";
    default:
      return "}";
  }
}

// The parser's tokens, read from the lexer as the parser comes to them, so
// that parsing which fails early stops reading early. Tokens are numbered in
// reading order. Those of the first statement's SELECT list are kept for
// the document, whose nodes point at them; every other token is forgotten
// once the parser has passed it, so memory follows that list, not the text.
class TokenStream {
 public:
  // `reader`: the parser's position; no token more than kBehind before it
  // is asked for again unless it is kept.
  // `keep_limit`: the bytes kept tokens may take; beyond it the stream
  // stops keeping (gave_up).
  TokenStream(std::string_view sql, bool backslash_escapes, const std::uint32_t& reader,
              std::size_t keep_limit)
      : lexer_(sql, backslash_escapes),
        reader_(reader),
        sql_size_(sql.size()),
        keep_limit_(keep_limit) {}

  // How far behind its position the parser looks back: the name before a
  // "(" or a "<".
  static constexpr std::uint32_t kBehind = 2;

  // The token numbered `i` (not before the reader's position unless kept).
  // Once the lexer fails, every later token is End at the failure's place.
  Token at(std::uint32_t i) {
    const std::size_t k = i - base_;
    if (k < tokens_.size()) [[likely]] {
      return tokens_[k];
    }
    return read_to(i);
  }

  // Keeps the tokens from number `first` on, until take_kept or
  // stop_keeping.
  void keep_from(std::uint32_t first) {
    forget_before(first);
    keeping_ = true;
    // Room for as many tokens as the rest of the text may hold, reserved
    // but only touched as it is used: growing by copies would touch twice
    // as much.
    const std::size_t rest = sql_size_ - (tokens_.empty() ? 0 : tokens_.front().begin);
    tokens_.reserve(tokens_.size() + rest / 4 + 16);
  }

  // The kept tokens before number `end`; from there on tokens are
  // forgotten again.
  std::vector<Token> take_kept(std::uint32_t end) {
    std::vector<Token> kept = std::move(tokens_);
    const std::size_t count = std::min<std::size_t>(end - base_, kept.size());
    tokens_.assign(kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end());
    kept.resize(count);
    base_ += static_cast<std::uint32_t>(count);
    keeping_ = false;
    return kept;
  }

  // Forgets the kept tokens behind the reader and keeps no more, giving
  // their memory back.
  void stop_keeping() {
    keeping_ = false;
    std::vector<Token> rest;
    const std::size_t from = std::min<std::size_t>(behind_reader() - base_, tokens_.size());
    rest.assign(tokens_.begin() + static_cast<std::ptrdiff_t>(from), tokens_.end());
    base_ += static_cast<std::uint32_t>(from);
    tokens_.swap(rest);
  }

  // Whether the kept tokens outgrew their limit, so that the stream
  // stopped keeping them.
  bool gave_up() const { return gave_up_; }

  // Makes the first byte of token `i`, an operator of two bytes or more,
  // a token of its own, and the rest the next token: ">=" after a type's
  // closing ">" is that ">" and "=". Later tokens are numbered one higher.
  void split_first_byte(std::uint32_t i) {
    at(i);
    const std::size_t k = i - base_;
    Token rest = tokens_[k];
    rest.begin += 1;
    tokens_[k].end = rest.begin;
    tokens_.insert(tokens_.begin() + static_cast<std::ptrdiff_t>(k + 1), rest);
  }

  // Gives back all memory: for a parse that has failed.
  void release() {
    keeping_ = false;
    base_ += static_cast<std::uint32_t>(tokens_.size());
    std::vector<Token>().swap(tokens_);
  }

  Lexer& lexer() { return lexer_; }
  bool failed() const { return failed_; }

 private:
  // Enough for every look-ahead of the parser; forgetting happens once per
  // this many tokens.
  static constexpr std::size_t kWindow = 4096;
  static constexpr std::size_t kBatch = 64;

  std::uint32_t behind_reader() const {
    return reader_ > base_ + kBehind ? reader_ - kBehind : base_;
  }

  void forget_before(std::uint32_t i) {
    const std::size_t count = std::min<std::size_t>(i - base_, tokens_.size());
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(count));
    base_ += static_cast<std::uint32_t>(count);
  }

  [[gnu::noinline]] Token read_to(std::uint32_t i) {
    while (i - base_ >= tokens_.size()) read_more();
    return tokens_[i - base_];
  }

  // A few tokens at a time: reading one by one costs a call each. A fault
  // met a few tokens ahead of the parser is only reported once reached.
  void read_more() {
    if (keeping_ && tokens_.size() * sizeof(Token) > keep_limit_) {
      gave_up_ = true;
      stop_keeping();
    }
    if (!keeping_ && tokens_.size() >= kWindow && behind_reader() > base_) {
      forget_before(behind_reader());
    }
    if (at_end_) {
      tokens_.push_back(end_);
      return;
    }
    if (!lexer_.next_batch(tokens_, kBatch)) {
      failed_ = true;
      const auto offset = static_cast<std::uint32_t>(lexer_.error_offset());
      end_ = Token{offset, offset, TokenKind::End, Keyword::None};
      at_end_ = true;
      tokens_.push_back(end_);
    } else if (tokens_.back().kind == TokenKind::End) {
      end_ = tokens_.back();
      at_end_ = true;
    }
  }

  Lexer lexer_;
  const std::uint32_t& reader_;
  std::size_t sql_size_;
  std::size_t keep_limit_;
  std::vector<Token> tokens_;  // tokens numbered from base_ on
  std::uint32_t base_ = 0;
  bool keeping_ = false;
  bool gave_up_ = false;
  bool failed_ = false;
  bool at_end_ = false;  // the lexer has given End, or failed
  Token end_;            // what every token after that is
};

// Where the "<" after ARRAY, MAP or STRUCT is closed, if it opens type
// parameters at all: by the ">" that brings its count of open "<" back to
// none, with nothing before it that a type cannot hold. A type holds names,
// numbers, strings, ",", ".", ":", bracketed groups (anything inside) and
// more angle brackets; not an operator, nor the words of conditions, AS or
// the clauses after a SELECT list, unless such a word names a field: right
// after the "<" or a "," of a STRUCT's list, before a type or a ":"
// (STRUCT<limit INT, from STRING>). A ">=" closes the innermost list and
// ends the others, as its "=" would.
//
// One scan answers every "<" it passes, nested ones and those in bracketed
// groups included, so a text is scanned about once however many "<" it
// holds: a list not yet known is read on from where the scan stands, and
// one the parser has passed is forgotten. Each list is read at most a
// bound of tokens from its "<"; one that does not close within it gave up.
class TypeParameterLists {
 public:
  enum class Reach : std::uint8_t { Unknown, Closed, Unclosed, GaveUp };

  struct List {
    std::uint32_t offset = 0;  // of its "<" in the text
    Reach reach = Reach::Unknown;
    bool by_greater_equal = false;  // closed by the ">" of a ">="
    bool bracket_after = false;     // "(", "[" or "{" right after its ">"
    // The most lists open at once from it inward, itself included; for a
    // list that gave up, so far and counted to one past the nesting limit.
    std::uint32_t depth = 0;
    std::uint32_t frame = 0;  // its place among the open lists and groups, while open
    std::uint32_t end = 0;    // the token that closed or ended it
  };

  TypeParameterLists(TokenStream& stream, std::string_view sql) : stream_(stream), sql_(sql) {}

  // The list whose "<" is token `p` (after a name that takes parameters),
  // read at most `bound` tokens on. The parser asks in the order of the
  // text.
  List find(std::uint32_t p, std::uint32_t bound) {
    std::size_t k = locate(stream_.at(p).begin);
    if (p >= next_ || k == kNone) k = start(p);
    const std::uint64_t limit = std::uint64_t{p} + bound;
    while (lists_[k].reach == Reach::Unknown && next_ < limit) {
      if (frames_.size() >= kMaxFrames) {
        // So many open lists and groups say nothing more of this one: the
        // scan starts again from it, or gives up when it started there.
        if (lists_[k].offset == started_at_) break;
        k = start(p);
        continue;
      }
      step();
    }
    List list = lists_[k];
    if (list.reach == Reach::Unknown) {
      list.reach = Reach::GaveUp;
      list.depth = depth_so_far(list.frame);
    } else if (list.end >= limit) {
      // Known from a scan that read further for an earlier "<": the
      // answer is the one of a look ahead of this bound.
      list.reach = Reach::GaveUp;
      list.depth = std::min<std::uint32_t>(list.depth, kMaxNesting + 1);
    }
    return list;
  }

  // Token `i` became two tokens (a ">=" split after a type's ">"): later
  // tokens are numbered one higher.
  void split(std::uint32_t i) {
    if (i < next_) ++next_;
  }

 private:
  static constexpr std::uint32_t kGroup = std::numeric_limits<std::uint32_t>::max();
  // Open lists and groups a scan holds before it starts again: a bound on
  // its memory, far deeper than the nesting limit.
  static constexpr std::size_t kMaxFrames = std::size_t{1} << 16;
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // An open list, or a bracketed group inside one.
  struct Frame {
    std::uint32_t list = kGroup;  // its number among the scan's lists; kGroup for a group
    std::uint32_t level = 0;      // lists open at once, it included, since the last group
    std::uint32_t deepest = 0;    // the deepest level inside it so far
    bool fields = false;          // a STRUCT's list, whose items may start with a field name
  };

  // The list of the "<" at `offset` among those scanned, or kNone. Lists
  // before it are asked for no more and, from time to time, forgotten.
  std::size_t locate(std::uint32_t offset) {
    while (cursor_ < lists_.size() && lists_[cursor_].offset < offset) ++cursor_;
    if (cursor_ >= 1024 && 2 * cursor_ >= lists_.size()) {
      lists_.erase(lists_.begin(), lists_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      first_ += static_cast<std::uint32_t>(cursor_);
      cursor_ = 0;
    }
    if (cursor_ < lists_.size() && lists_[cursor_].offset == offset) return cursor_;
    return kNone;
  }

  // A scan of its own from the "<" at `p`; the index of its list.
  std::size_t start(std::uint32_t p) {
    frames_.clear();
    lists_.clear();
    first_ = 0;
    cursor_ = 0;
    open_list(p, 1);
    started_at_ = lists_.front().offset;
    next_ = p + 1;
    return 0;
  }

  void open_list(std::uint32_t i, std::uint32_t level) {
    List& list = lists_.emplace_back();
    list.offset = stream_.at(i).begin;
    list.frame = static_cast<std::uint32_t>(frames_.size());
    frames_.push_back(Frame{first_ + static_cast<std::uint32_t>(lists_.size() - 1), level, level,
                            word_is(sql_, stream_.at(i - 1), "struct")});
  }

  // The list a frame stands for, or null when it is a group or forgotten.
  List* list_of(const Frame& f) {
    if (f.list == kGroup || f.list < first_) return nullptr;
    return &lists_[f.list - first_];
  }

  // Closes the innermost list at token `i`, a ">" or a ">=".
  void close_list(std::uint32_t i, bool greater_equal) {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (List* list = list_of(f)) {
      list->reach = Reach::Closed;
      list->by_greater_equal = greater_equal;
      list->bracket_after = !greater_equal && is_open(stream_.at(i + 1).kind);
      list->depth = f.deepest - f.level + 1;
      list->end = i;
    }
    pass_depth(f);
  }

  // Ends the open lists since the last group at token `i`: none of them
  // closes.
  void end_lists(std::uint32_t i) {
    while (!frames_.empty() && frames_.back().list != kGroup) {
      const Frame f = frames_.back();
      frames_.pop_back();
      if (List* list = list_of(f)) {
        list->reach = Reach::Unclosed;
        list->depth = f.deepest - f.level + 1;
        list->end = i;
      }
      pass_depth(f);
    }
  }

  // The list around a list that is no longer open reached as deep.
  void pass_depth(const Frame& f) {
    if (!frames_.empty() && frames_.back().list != kGroup) {
      frames_.back().deepest = std::max(frames_.back().deepest, f.deepest);
    }
  }

  // The most lists open at once so far from the open list at `frame`
  // inward, counted to one past the nesting limit: the lists open in it
  // since the last group stand after it, one level deeper each.
  std::uint32_t depth_so_far(std::uint32_t frame) const {
    constexpr std::size_t kCounted = kMaxNesting + 1;
    const std::size_t end = std::min(frames_.size(), frame + kCounted);
    std::uint32_t deepest = 0;
    for (std::size_t i = frame; i < end && frames_[i].list != kGroup; ++i) {
      deepest = std::max(deepest, frames_[i].deepest);
    }
    return std::min<std::uint32_t>(deepest - frames_[frame].level + 1, kCounted);
  }

  // Whether the innermost list holds the keyword `t`, token `i`: not the
  // words of conditions, AS or a clause, unless it names a field.
  bool holds_keyword(const Token& t, std::uint32_t i) const {
    if (!joins_conditions(t) && !ends_type_look_ahead(t)) return true;
    // Any word names a field right after the "<" or a "," of a STRUCT's
    // list, before a type or a ":".
    if (!frames_.back().fields) return false;
    const Token before = stream_.at(i - 1);
    if (before.kind != TokenKind::Comma && !before.is_op(sql_, "<")) return false;
    const Token after = stream_.at(i + 1);
    return can_start_type(after) || after.is_op(sql_, ":");
  }

  // Reads one more token. A group holds anything; only the lists in it
  // are followed.
  void step() {
    const std::uint32_t i = next_++;
    const Token t = stream_.at(i);
    const bool in_group = frames_.back().list == kGroup;
    switch (t.kind) {
      case TokenKind::Word:
        if (!in_group && t.keyword != Keyword::None && !holds_keyword(t, i)) end_lists(i);
        return;
      case TokenKind::QuotedName:
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::Comma:
      case TokenKind::Dot:
        return;
      case TokenKind::LParen:
      case TokenKind::LBracket:
      case TokenKind::LBrace:
        frames_.push_back(Frame{});
        return;
      case TokenKind::RParen:
      case TokenKind::RBracket:
      case TokenKind::RBrace:
        // Ends the lists in the group, then the group.
        end_lists(i);
        if (!frames_.empty()) frames_.pop_back();
        return;
      case TokenKind::End:
      case TokenKind::Semicolon:
        while (!frames_.empty()) {
          end_lists(i);
          if (!frames_.empty()) frames_.pop_back();
        }
        return;
      case TokenKind::Operator: {
        const std::string_view op = t.text(sql_);
        if (op == "<") {
          if (!in_group) {
            open_list(i, frames_.back().level + 1);
          } else if (takes_type_parameters(sql_, stream_.at(i - 1))) {
            open_list(i, 1);
          }
        } else if (in_group || op == ":") {
          // STRUCT<a: INT>
        } else if (op == ">") {
          close_list(i, false);
        } else if (op == ">=") {
          close_list(i, true);
          end_lists(i);
        } else {
          end_lists(i);
        }
        return;
      }
      default:
        if (!in_group) end_lists(i);
        return;
    }
  }

  TokenStream& stream_;
  std::string_view sql_;
  std::uint32_t next_ = 0;        // the next token to scan
  std::vector<Frame> frames_;     // open lists and groups, innermost last
  std::vector<List> lists_;       // the lists scanned, in the order of the text
  std::uint32_t first_ = 0;       // the number of lists_.front() among the scan's lists
  std::size_t cursor_ = 0;        // no list before it is asked for again
  std::uint32_t started_at_ = 0;  // the offset of the "<" the scan started from
};

}  // namespace

class Parser {
 public:
  // `budget`: the bytes the first SELECT list's nodes, items and tokens may
  // take (half for the tokens); beyond it they are dropped and the list is
  // only checked.
  Parser(std::string_view sql, bool backslash_escapes, std::size_t budget)
      : doc_(sql),
        sql_(sql),
        backslash_escapes_(backslash_escapes),
        budget_(budget / 2),
        stream_(sql, backslash_escapes, pos_, budget / 2),
        type_lists_(stream_, sql) {}

  // Parses the text, to its end or to the first error: a token that cannot
  // be read, or one the grammar does not allow, whichever comes first.
  ParseResult<void> run() {
    ParseResult<void> result = parse_statements();
    if (stream_.failed() && (result || error_offset_ >= stream_.lexer().error_offset())) {
      lexer_error_ = true;
      return std::unexpected(stream_.lexer().error());
    }
    return result;
  }

  // Whether the error of run() is the lexer's.
  bool lexer_error() const { return lexer_error_; }
  // Whether the lexer has read a backslash as an escape so far.
  bool escaped_backslash() { return stream_.lexer().escaped_backslash(); }
  // Whether the lexer reads the text to its end; its error when not.
  ParseResult<void> read_to_end() {
    Lexer& lexer = stream_.lexer();
    for (Token token; lexer.next(token);) {
      if (token.kind == TokenKind::End) return {};
    }
    return std::unexpected(lexer.error());
  }

  // The document of a run() that succeeded. When the SELECT list outgrew
  // the budget, the text was only checked; it is parsed again, keeping
  // everything.
  ParseResult<Document> take() {
    if (!dropped_) return std::move(doc_);
    release();
    Parser whole(sql_, backslash_escapes_, std::numeric_limits<std::size_t>::max());
    ParseResult<void> result = whole.run();
    if (!result) return std::unexpected(std::move(result.error()));
    return whole.take();
  }

  // Gives back the memory of what was parsed: for a run() that failed.
  void release() {
    doc_ = Document(sql_);
    stream_.release();
  }

 private:
  // Only the first statement is analysed and kept; later ones are
  // checked and counted, so that a text of millions of statements takes no
  // memory for them.
  ParseResult<void> parse_statements() {
    while (true) {
      while (cur().kind == TokenKind::Semicolon) ++pos_;
      if (cur().kind == TokenKind::End) break;
      if (doc_.statement_count_ > 0) {
        skip_statement(nullptr);
        if (error_) return std::unexpected(*error_);
        ++doc_.statement_count_;
        continue;
      }
      Statement& statement = doc_.statements_.emplace_back();
      statement.first_token = pos_;
      const Token& start = cur();
      if (start.is(Keyword::SELECT) || start.is(Keyword::WITH) || start.is(Keyword::VALUES) ||
          start.kind == TokenKind::LParen) {
        statement.kind = StatementKind::Query;
        analyse_query(statement);
      } else {
        skip_statement(nullptr);
      }
      if (error_) return std::unexpected(*error_);
      statement.end_token = pos_;
      ++doc_.statement_count_;
    }
    return {};
  }

  Document doc_;
  std::string_view sql_;
  bool backslash_escapes_;
  std::size_t budget_;
  // Whether the SELECT list outgrew the budget: from then on nodes, items
  // and tokens are not kept and every node is the scratch node.
  bool dropped_ = false;
  Node scratch_;
  std::vector<ProjectionItem>* projection_ = nullptr;  // of the SELECT being parsed
  std::uint32_t pos_ = 0;  // declared before the stream, which watches it
  // The stream reads as the parser asks, from functions that only look.
  mutable TokenStream stream_;
  TypeParameterLists type_lists_;
  std::uint32_t doc_base_ = 0;  // the number of the document's first token
  int depth_ = 0;
  // How far the look ahead for a "<" after ARRAY, MAP or STRUCT reads.
  // After "::" a type follows, so a list still open this far on is a type
  // all the same, read as one; it is far longer than a comparison's right
  // side. A value's type (STRUCT<...>(...)) is one only when it closes
  // within the shorter bound, a struct of a thousand fields.
  static constexpr std::uint32_t kTypeLookAhead = std::uint32_t{1} << 18;
  static constexpr std::uint32_t kValueTypeLookAhead = 4096;
  int argument_lists_ = 0;  // open function argument lists, where lambdas may appear
  std::optional<ParseError> error_;
  std::size_t error_offset_ = 0;
  bool lexer_error_ = false;

  // --- tokens ---

  // Tokens are values: reading on may move the stream's storage.
  Token tok(std::uint32_t i) const { return stream_.at(i); }
  Token cur() const { return stream_.at(pos_); }
  Token peek(std::uint32_t ahead = 1) const { return stream_.at(pos_ + ahead); }
  bool at_op(std::string_view op) const { return cur().is_op(sql_, op); }

  // A token for an error text: control characters (a NUL byte, a line
  // break in a string) are written as escapes, never as themselves.
  std::string describe(const Token& t) const {
    if (t.kind == TokenKind::End) return "end of input";
    return fmt::format("'{}'", escape_controls(t.text(sql_)));
  }

  void fail_at(const Token& t, std::string message) {
    if (error_) return;
    error_ = ParseError{fmt::format("{} at {}", message, position_text(sql_, t.begin))};
    error_offset_ = t.begin;
  }
  void fail_expected(std::string_view what) {
    fail_at(cur(), fmt::format("Expected {}, found {}", what, describe(cur())));
  }

  bool expect(TokenKind kind, std::string_view what) {
    if (cur().kind != kind) {
      fail_expected(what);
      return false;
    }
    ++pos_;
    return true;
  }
  bool expect_keyword(Keyword k, std::string_view what) {
    if (!cur().is(k)) {
      fail_expected(what);
      return false;
    }
    ++pos_;
    return true;
  }

  // One more level of nesting; false (with the error) beyond the limit.
  bool enter(const Token& at) {
    if (++depth_ > kMaxNesting) {
      fail_at(at, fmt::format("Nesting deeper than {} levels", kMaxNesting));
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  // --- nodes ---

  NodeId add(ExprKind kind, std::uint32_t first) {
    if (dropped_ || (doc_.nodes_.size() == doc_.nodes_.capacity() && !room_to_grow())) {
      return 0;
    }
    if (stream_.gave_up()) [[unlikely]] {
      drop();
      return 0;
    }
    Node n;
    n.kind = kind;
    n.first_token = first - doc_base_;
    n.end_token = pos_ - doc_base_;
    doc_.nodes_.push_back(n);
    return static_cast<NodeId>(doc_.nodes_.size() - 1);
  }
  Node& at(NodeId id) {
    if (dropped_) [[unlikely]] {
      return scratch_;
    }
    return doc_.nodes_[static_cast<std::size_t>(id)];
  }

  void add_item(const ProjectionItem& item) {
    std::vector<ProjectionItem>& items = *projection_;
    if (dropped_ || (items.size() == items.capacity() && !room_to_grow())) return;
    items.push_back(item);
  }

  // Whether the nodes or the items may grow once more within the budget:
  // a vector that grows holds its old and its new storage at once. When
  // not, everything kept so far is dropped.
  bool room_to_grow() {
    const std::size_t nodes = doc_.nodes_.capacity() * sizeof(Node);
    const std::size_t items = projection_->capacity() * sizeof(ProjectionItem);
    if (3 * std::max(nodes, items) + std::min(nodes, items) <= budget_) return true;
    drop();
    return false;
  }

  // Drops the nodes, items and tokens kept so far and keeps none from
  // here on: the SELECT list is only checked.
  void drop() {
    dropped_ = true;
    std::vector<Node>().swap(doc_.nodes_);
    std::vector<ProjectionItem>().swap(*projection_);
    if (!stream_.gave_up()) stream_.stop_keeping();
  }
  void adopt(NodeId parent, NodeId child, Role role) {
    at(child).role = role;
    Node& p = at(parent);
    if (p.last_child == kNoNode) {
      p.first_child = child;
    } else {
      at(p.last_child).next_sibling = child;
    }
    at(parent).last_child = child;
  }
  NodeId finish(NodeId id) {
    at(id).end_token = pos_ - doc_base_;
    return id;
  }
  // An Other node from `first` to here, holding `part` when there is one.
  NodeId other(std::uint32_t first, NodeId part = kNoNode) {
    NodeId id = add(ExprKind::Other, first);
    if (part != kNoNode) adopt(id, part, Role::Part);
    return id;
  }

  // --- balanced skipping ---

  // Consumes a bracketed group, from its opening bracket to the matching
  // closing one. Nested brackets count against the nesting limit.
  bool skip_group() {
    std::array<TokenKind, kMaxNesting + 1> open{};
    int count = 0;
    do {
      const Token& t = cur();
      if (is_open(t.kind)) {
        if (!enter(t)) return false;
        if (static_cast<std::size_t>(count) == open.size()) {
          fail_at(t, fmt::format("Nesting deeper than {} levels", kMaxNesting));
          return false;
        }
        open[static_cast<std::size_t>(count++)] = t.kind;
      } else if (is_close(t.kind)) {
        TokenKind want = closer_of(open[static_cast<std::size_t>(count - 1)]);
        if (t.kind != want) {
          fail_expected(fmt::format("'{}'", bracket_text(want)));
          return false;
        }
        --count;
        leave();
      } else if (t.kind == TokenKind::End) {
        fail_expected(fmt::format(
            "'{}'", bracket_text(closer_of(open[static_cast<std::size_t>(count - 1)]))));
        return false;
      }
      ++pos_;
    } while (count > 0);
    return true;
  }

  // Consumes up to (not including) the closing bracket of the group we are
  // in, skipping nested groups whole.
  bool skip_to_close() {
    while (true) {
      const Token& t = cur();
      if (is_open(t.kind)) {
        if (!skip_group()) return false;
      } else if (is_close(t.kind) || t.kind == TokenKind::End) {
        return true;
      } else {
        ++pos_;
      }
    }
  }

  // Consumes the rest of a statement, to a top-level ";" or the end. With
  // `set_operation`, records whether a top-level UNION, INTERSECT, EXCEPT or
  // MINUS was seen.
  void skip_statement(bool* set_operation) {
    while (!error_) {
      const Token& t = cur();
      if (t.kind == TokenKind::End || t.kind == TokenKind::Semicolon) return;
      if (is_open(t.kind)) {
        skip_group();
        continue;
      }
      if (is_close(t.kind)) {
        fail_at(t, fmt::format("Unexpected {}", describe(t)));
        return;
      }
      if (set_operation && t.kind == TokenKind::Word &&
          (t.keyword == Keyword::UNION || t.keyword == Keyword::INTERSECT ||
           t.keyword == Keyword::EXCEPT || t.keyword == Keyword::MINUS)) {
        *set_operation = true;
      }
      ++pos_;
    }
  }

  // --- statements ---

  void analyse_query(Statement& statement) {
    if (cur().is(Keyword::WITH)) {
      if (!skip_with()) return;
    }
    const Token& body = cur();
    if (body.is(Keyword::SELECT)) {
      statement.body = QueryBody::Select;
      doc_base_ = pos_;
      stream_.keep_from(pos_);
      projection_ = &statement.projection;
      if (!parse_select()) return;
      if (!dropped_ && stream_.gave_up()) drop();
      if (!dropped_) doc_.tokens_ = stream_.take_kept(pos_);
    } else if (body.kind == TokenKind::LParen) {
      statement.body = QueryBody::Parenthesized;
    } else if (body.is(Keyword::VALUES)) {
      statement.body = QueryBody::Values;
    } else {
      // WITH ... INSERT and the like: not a query after all.
      statement.kind = StatementKind::Other;
    }
    bool set_operation = false;
    skip_statement(&set_operation);
    if (set_operation && statement.kind == StatementKind::Query) {
      statement.body = QueryBody::SetOperation;
      statement.projection.clear();
    }
  }

  // WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (...), ...
  bool skip_with() {
    ++pos_;
    if (cur().is(Keyword::RECURSIVE)) ++pos_;
    while (true) {
      if (!is_name(cur())) {
        fail_expected("a common table expression name");
        return false;
      }
      ++pos_;
      if (cur().kind == TokenKind::LParen && !skip_group()) return false;
      if (!expect_keyword(Keyword::AS, "AS")) return false;
      if (cur().is(Keyword::NOT) && peek().is(Keyword::MATERIALIZED)) pos_ += 2;
      if (cur().is(Keyword::MATERIALIZED)) ++pos_;
      if (cur().kind != TokenKind::LParen) {
        fail_expected("'('");
        return false;
      }
      if (!skip_group()) return false;
      if (cur().kind != TokenKind::Comma) return true;
      ++pos_;
    }
  }

  bool parse_select() {
    ++pos_;  // SELECT
    if (cur().is(Keyword::ALL)) {
      ++pos_;
    } else if (cur().is(Keyword::DISTINCT)) {
      ++pos_;
      if (cur().is(Keyword::ON) && peek().kind == TokenKind::LParen) {
        ++pos_;
        if (!skip_group()) return false;
      }
    }
    if (cur().is(Keyword::TOP)) {
      ++pos_;
      if (cur().kind == TokenKind::LParen) {
        if (!skip_group()) return false;
      } else if (!expect(TokenKind::Number, "a number after TOP")) {
        return false;
      }
      if (cur().is(Keyword::PERCENT)) ++pos_;
      if (cur().is(Keyword::WITH) && peek().is(Keyword::TIES)) pos_ += 2;
    }
    // SELECT AS STRUCT, SELECT AS VALUE
    if (cur().is(Keyword::AS) && peek().kind == TokenKind::Word) pos_ += 2;

    while (true) {
      ProjectionItem item;
      if (!parse_projection_item(item)) return false;
      add_item(item);
      if (cur().kind != TokenKind::Comma) break;
      ++pos_;
      // A trailing comma before the end of the list.
      if (ends_select_list(cur()) || cur().kind == TokenKind::End ||
          cur().kind == TokenKind::Semicolon) {
        break;
      }
    }
    const Token& t = cur();
    if (t.kind == TokenKind::End || t.kind == TokenKind::Semicolon || ends_select_list(t)) {
      return true;
    }
    fail_expected("',' or the end of the SELECT list");
    return false;
  }

  // The index of the "*" when a qualified wildcard (a.b.*) starts here.
  std::optional<std::uint32_t> qualified_wildcard_at(std::uint32_t p) const {
    while (is_name(tok(p)) && tok(p + 1).kind == TokenKind::Dot) {
      if (tok(p + 2).is_op(sql_, "*")) return p + 2;
      p += 2;
    }
    return std::nullopt;
  }

  bool parse_projection_item(ProjectionItem& item) {
    if (at_op("*")) {
      ++pos_;
      item.kind = ProjectionKind::Wildcard;
      return skip_wildcard_options();
    }
    if (std::optional<std::uint32_t> star = qualified_wildcard_at(pos_)) {
      item.kind = ProjectionKind::QualifiedWildcard;
      item.name_first = pos_ - doc_base_;
      item.name_end = *star - 1 - doc_base_;
      pos_ = *star + 1;
      return skip_wildcard_options();
    }
    item.expr = parse_expr(kPrecLowest);
    if (error_) return false;
    item.kind = ProjectionKind::UnnamedExpression;
    const Token& t = cur();
    if (t.is(Keyword::AS)) {
      ++pos_;
      const Token& name = cur();
      if (!is_name(name) && name.kind != TokenKind::String) {
        fail_expected("an alias after AS");
        return false;
      }
      item.alias_token = pos_ - doc_base_;
      item.kind = ProjectionKind::ExpressionWithAlias;
      ++pos_;
    } else if (t.kind == TokenKind::QuotedName ||
               (t.kind == TokenKind::Word && !ends_select_list(t) && !is_reserved(t))) {
      item.alias_token = pos_ - doc_base_;
      item.kind = ProjectionKind::ExpressionWithAlias;
      ++pos_;
    }
    return true;
  }

  // * EXCLUDE (...), * EXCEPT (...), * REPLACE (...), * RENAME (...), * ILIKE '...'
  bool skip_wildcard_options() {
    while (true) {
      const Token& t = cur();
      if (t.is(Keyword::EXCLUDE) || t.is(Keyword::REPLACE) || t.is(Keyword::RENAME) ||
          (t.is(Keyword::EXCEPT) && peek().kind == TokenKind::LParen)) {
        ++pos_;
        if (cur().kind == TokenKind::LParen) {
          if (!skip_group()) return false;
        } else if (is_name(cur())) {
          ++pos_;
          while (cur().kind == TokenKind::Dot && is_name(peek())) pos_ += 2;
          if (t.is(Keyword::RENAME) && cur().is(Keyword::AS) && is_name(peek())) pos_ += 2;
        } else {
          fail_expected("a column list");
          return false;
        }
      } else if (t.is(Keyword::ILIKE) && peek().kind == TokenKind::String) {
        pos_ += 2;
      } else {
        return true;
      }
    }
  }

  // --- expressions ---

  InfixForm infix_here() const {
    const Token& t = cur();
    switch (t.kind) {
      case TokenKind::Word:
        switch (t.keyword) {
          case Keyword::OR:
          case Keyword::XOR:
            return {Infix::Binary, kPrecOr};
          case Keyword::AND:
            return {Infix::Binary, kPrecAnd};
          case Keyword::IS:
            return {Infix::Is, kPrecCompare};
          case Keyword::NOT: {
            const Token& n = peek();
            if (n.is(Keyword::IN) || n.is(Keyword::BETWEEN) ||
                (n.kind == TokenKind::Word && is_like_keyword(n.keyword))) {
              return {Infix::NotInfix, kPrecCompare};
            }
            return {};
          }
          case Keyword::IN:
            return {Infix::In, kPrecCompare};
          case Keyword::BETWEEN:
            return {Infix::Between, kPrecCompare};
          case Keyword::LIKE:
          case Keyword::ILIKE:
          case Keyword::RLIKE:
          case Keyword::REGEXP:
          case Keyword::GLOB:
            return {Infix::Like, kPrecCompare};
          case Keyword::SIMILAR:
            if (peek().is(Keyword::TO)) return {Infix::Like, kPrecCompare};
            return {};
          case Keyword::ISNULL:
          case Keyword::NOTNULL:
            return {Infix::NullTest, kPrecCompare};
          case Keyword::DIV:
          case Keyword::MOD:
            return {Infix::Binary, kPrecMultiply};
          case Keyword::AT:
            if (peek().is(Keyword::TIME) && peek(2).is(Keyword::ZONE)) {
              return {Infix::AtTimeZone, kPrecAtTimeZone};
            }
            return {};
          case Keyword::COLLATE:
            return {Infix::Collate, kPrecAtTimeZone};
          default:
            return {};
        }
      case TokenKind::Operator: {
        std::string_view op = t.text(sql_);
        if (op == "::") return {Infix::DoubleColon, kPrecPostfix};
        if (op == ":") return {Infix::PathAccess, kPrecPostfix};
        if (op == "->" || op == "->>" || op == "#>" || op == "#>>") {
          return {Infix::Binary, kPrecPostfix};
        }
        if (op == ">") {
          const Token next = peek();
          if (next.is_op(sql_, ">") && next.begin == t.end) return {Infix::Binary, kPrecBitAnd, 2};
        }
        if (op == "=" || op == "==" || op == "<>" || op == "!=" || op == "<" || op == ">" ||
            op == "<=" || op == ">=" || op == "<=>" || op == "@>" || op == "<@" || op == "~" ||
            op == "~*" || op == "!~" || op == "!~*" || op == "&&") {
          return {Infix::Binary, kPrecCompare};
        }
        if (op == "|") return {Infix::Binary, kPrecBitOr};
        if (op == "&" || op == "#" || op == "<<") return {Infix::Binary, kPrecBitAnd};
        if (op == "||") return {Infix::Binary, kPrecConcat};
        if (op == "+" || op == "-") return {Infix::Binary, kPrecAdd};
        if (op == "*" || op == "/" || op == "%") return {Infix::Binary, kPrecMultiply};
        if (op == "^") return {Infix::Binary, kPrecPower};
        return {};
      }
      case TokenKind::LBracket:
        return {Infix::Subscript, kPrecPostfix};
      case TokenKind::Dot:
        return {Infix::FieldAccess, kPrecPostfix};
      default:
        return {};
    }
  }

  // An expression whose infix operators bind at least as strongly as
  // `min_precedence`: a prefix form, then infix and postfix forms for as
  // long as they bind strongly enough, each one taking the expression so far
  // as its left side.
  NodeId parse_expr(int min_precedence) {
    const std::uint32_t first = pos_;
    NodeId lhs = parse_prefix();
    if (error_) return kNoNode;
    while (true) {
      const InfixForm form = infix_here();
      if (form.form == Infix::None || form.precedence < min_precedence) return lhs;
      lhs = parse_infix(first, lhs, form);
      if (error_) return kNoNode;
      finish(lhs);
    }
  }

  // The infix or postfix form at the current token, `lhs` (from `first`) on
  // its left; kNoNode with the error when it cannot be read.
  NodeId parse_infix(std::uint32_t first, NodeId lhs, InfixForm form) {
    switch (form.form) {
      case Infix::Binary: {
        pos_ += form.tokens;
        NodeId rhs = parse_expr(form.precedence + 1);
        if (error_) return kNoNode;
        NodeId id = add(ExprKind::BinaryOp, first);
        adopt(id, lhs, Role::Left);
        adopt(id, rhs, Role::Right);
        return id;
      }
      case Infix::Is:
        return parse_is_tail(first, lhs);
      case Infix::NotInfix:
        ++pos_;  // NOT; the form after it is read here
        return parse_comparison_tail(first, lhs, infix_here().form);
      case Infix::In:
      case Infix::Between:
      case Infix::Like:
        return parse_comparison_tail(first, lhs, form.form);
      case Infix::NullTest:
        ++pos_;
        return other(first, lhs);
      case Infix::AtTimeZone: {
        pos_ += 3;
        NodeId zone = parse_expr(kPrecAtTimeZone + 1);
        if (error_) return kNoNode;
        NodeId id = other(first, lhs);
        adopt(id, zone, Role::Part);
        return id;
      }
      case Infix::Collate:
      case Infix::DoubleColon:
      case Infix::Subscript:
      case Infix::PathAccess:
      case Infix::FieldAccess:
        return parse_postfix(first, lhs, form.form);
      case Infix::None:
        break;
    }
    return lhs;
  }

  // IS [NOT] NULL, TRUE, FALSE, UNKNOWN, JSON and the like; IS [NOT]
  // DISTINCT FROM e.
  NodeId parse_is_tail(std::uint32_t first, NodeId lhs) {
    ++pos_;
    if (cur().is(Keyword::NOT)) ++pos_;
    const Token& what = cur();
    if (what.is(Keyword::NULL_) || what.is(Keyword::TRUE_) || what.is(Keyword::FALSE_) ||
        what.is(Keyword::UNKNOWN)) {
      ++pos_;
    } else if (what.is(Keyword::DISTINCT) && peek().is(Keyword::FROM)) {
      pos_ += 2;
      NodeId rhs = parse_expr(kPrecCompare + 1);
      if (error_) return kNoNode;
      NodeId id = other(first, lhs);
      adopt(id, rhs, Role::Part);
      return id;
    } else if (what.is(Keyword::JSON) || what.kind == TokenKind::Word) {
      // IS JSON, IS NAN and the like
      ++pos_;
    } else {
      fail_expected("NULL, TRUE, FALSE or DISTINCT FROM after IS");
      return kNoNode;
    }
    return other(first, lhs);
  }

  // The forms that only follow an expression: COLLATE c, ::type, [i],
  // :path, .field.
  NodeId parse_postfix(std::uint32_t first, NodeId lhs, Infix form) {
    switch (form) {
      case Infix::Collate:
        ++pos_;
        if (!is_name(cur()) && cur().kind != TokenKind::String) {
          fail_expected("a collation");
          return kNoNode;
        }
        ++pos_;
        break;
      case Infix::DoubleColon: {
        ++pos_;
        if (!skip_type()) return kNoNode;
        NodeId id = add(ExprKind::Cast, first);
        adopt(id, lhs, Role::Inner);
        return id;
      }
      case Infix::Subscript:
        if (!skip_group()) return kNoNode;
        break;
      case Infix::PathAccess: {
        ++pos_;
        const Token& key = cur();
        if (!is_name(key) && key.kind != TokenKind::Number && key.kind != TokenKind::String) {
          fail_expected("a path after ':'");
          return kNoNode;
        }
        ++pos_;
        break;
      }
      default:  // FieldAccess
        ++pos_;
        if (!is_name(cur())) {
          fail_expected("a field name after '.'");
          return kNoNode;
        }
        ++pos_;
        break;
    }
    return other(first, lhs);
  }

  // [NOT] IN (...), [NOT] BETWEEN a AND b, [NOT] LIKE p [ESCAPE e], LIKE ANY (...)
  NodeId parse_comparison_tail(std::uint32_t first, NodeId lhs, Infix form) {
    NodeId id = other(first, lhs);
    switch (form) {
      case Infix::In: {
        ++pos_;
        if (cur().kind == TokenKind::LParen) {
          if (peek().is(Keyword::SELECT) || peek().is(Keyword::WITH)) {
            if (!skip_group()) return kNoNode;
          } else if (!parse_list_into(id, TokenKind::RParen)) {
            return kNoNode;
          }
        } else {
          // IN UNNEST(...), IN :param
          NodeId set = parse_primary();
          if (error_) return kNoNode;
          adopt(id, set, Role::Part);
        }
        break;
      }
      case Infix::Between: {
        ++pos_;
        NodeId low = parse_expr(kPrecCompare + 1);
        if (error_) return kNoNode;
        if (!expect_keyword(Keyword::AND, "AND in BETWEEN")) return kNoNode;
        NodeId high = parse_expr(kPrecCompare + 1);
        if (error_) return kNoNode;
        adopt(id, low, Role::Part);
        adopt(id, high, Role::Part);
        break;
      }
      case Infix::Like: {
        if (cur().is(Keyword::SIMILAR)) ++pos_;
        ++pos_;
        if ((cur().is(Keyword::ANY) || cur().is(Keyword::ALL) || cur().is(Keyword::SOME)) &&
            peek().kind == TokenKind::LParen) {
          ++pos_;
          if (!parse_list_into(id, TokenKind::RParen)) return kNoNode;
        } else {
          NodeId pattern = parse_expr(kPrecCompare + 1);
          if (error_) return kNoNode;
          adopt(id, pattern, Role::Part);
        }
        if (cur().is(Keyword::ESCAPE)) {
          ++pos_;
          NodeId escape = parse_expr(kPrecCompare + 1);
          if (error_) return kNoNode;
          adopt(id, escape, Role::Part);
        }
        break;
      }
      default:
        fail_expected("IN, BETWEEN or LIKE after NOT");
        return kNoNode;
    }
    return finish(id);
  }

  // "(" or "[" e, e, ... closing bracket: the expressions become parts of `parent`.
  bool parse_list_into(NodeId parent, TokenKind close) {
    const Token& open = cur();
    if (!enter(open)) return false;
    ++pos_;
    if (cur().kind != close) {
      while (true) {
        NodeId e = parse_expr(kPrecLowest);
        if (error_) return false;
        adopt(parent, e, Role::Part);
        if (cur().kind != TokenKind::Comma) break;
        ++pos_;
        if (cur().kind == close) break;  // trailing comma
      }
    }
    if (!expect(close, fmt::format("',' or '{}'", bracket_text(close)))) return false;
    leave();
    return true;
  }

  // A type after "::": a name, maybe dotted or of several words, with
  // parameters in brackets, in angle brackets after a name that takes them,
  // or "[]".
  bool skip_type() {
    if (!is_name(cur())) {
      fail_expected("a type name");
      return false;
    }
    ++pos_;
    while (cur().kind == TokenKind::Dot && is_name(peek())) pos_ += 2;
    while (true) {
      const Token& t = cur();
      if (t.is(Keyword::PRECISION) || t.is(Keyword::VARYING) || t.is(Keyword::ZONE) ||
          ((t.is(Keyword::WITH) || t.is(Keyword::WITHOUT)) &&
           (peek().is(Keyword::TIME) || peek().is(Keyword::LOCAL))) ||
          ((t.is(Keyword::TIME) || t.is(Keyword::LOCAL)) &&
           (peek().is(Keyword::ZONE) || peek().is(Keyword::TIME)))) {
        ++pos_;
        continue;
      }
      break;
    }
    if (cur().kind == TokenKind::LParen) {
      if (!skip_group()) return false;
    } else if (at_op("<") && takes_type_parameters(tok(pos_ - 1)) && type_parameters_here()) {
      // a::date < b and a::array < b compare; only ARRAY<INT> and the
      // like are parameters.
      if (!skip_angle_brackets()) return false;
    }
    while (cur().kind == TokenKind::LBracket && peek().kind == TokenKind::RBracket) pos_ += 2;
    return true;
  }

  bool takes_type_parameters(const Token& t) const {
    return vorn::sql::takes_type_parameters(sql_, t);
  }

  // Whether the "<" here, after "::" and a type that takes parameters,
  // opens them: when a ">" closes it with nothing between that no type
  // holds. A list still open at the end of the look ahead is read as a
  // type too, as a type it is, unless it is deeper than any type may be:
  // x::array < array < ... compares.
  bool type_parameters_here() {
    const TypeParameterLists::List list = type_lists_.find(pos_, kTypeLookAhead);
    switch (list.reach) {
      case TypeParameterLists::Reach::Closed:
        return true;  // a list deeper than the nesting limit fails on it
      case TypeParameterLists::Reach::GaveUp:
        return list.depth <= static_cast<std::uint32_t>(kMaxNesting);
      default:
        return false;
    }
  }

  // Whether the "<" after the name here opens a typed value's parameters:
  // a ">" closes them within kValueTypeLookAhead tokens, no deeper than the
  // nesting limit, and a bracket follows. map < 3 compares: type
  // parameters start with a name.
  bool typed_value_here() {
    if (!is_name(peek(2))) return false;
    const TypeParameterLists::List list = type_lists_.find(pos_ + 1, kValueTypeLookAhead);
    return list.reach == TypeParameterLists::Reach::Closed && !list.by_greater_equal &&
           list.bracket_after && list.depth <= static_cast<std::uint32_t>(kMaxNesting);
  }

  // ARRAY<STRUCT<a INT64, b MAP<STRING, INT64>>>, from the first "<" to the
  // ">" that closes it; a ">" closes only an open "<". Every open "<" counts
  // against the nesting limit. A ">=" that closes the list is its ">" and
  // an "=" that follows: x::array<int>=y compares.
  bool skip_angle_brackets() {
    int open = 0;
    do {
      const Token& t = cur();
      if (t.kind == TokenKind::End || t.kind == TokenKind::Semicolon) {
        fail_expected("'>'");
        return false;
      }
      if (t.is_op(sql_, ">=") && open == 1) {
        stream_.split_first_byte(pos_);
        type_lists_.split(pos_);
      }
      if (t.is_op(sql_, "<")) {
        if (!enter(t)) return false;
        ++open;
      } else if (cur().is_op(sql_, ">")) {
        --open;
        leave();
      } else if (is_open(t.kind)) {
        if (!skip_group()) return false;
        continue;
      } else if (is_close(t.kind)) {
        fail_expected("'>'");
        return false;
      }
      ++pos_;
    } while (open > 0);
    return true;
  }

  NodeId parse_prefix() {
    const Token& t = cur();
    const std::uint32_t first = pos_;
    int precedence = -1;
    if (t.is(Keyword::NOT)) {
      precedence = kPrecNot;
    } else if (t.kind == TokenKind::Operator) {
      std::string_view op = t.text(sql_);
      if (op == "-" || op == "+" || op == "~" || op == "!") precedence = kPrecUnary;
    } else if (t.is(Keyword::PRIOR)) {
      precedence = kPrecUnary;
    }
    if (precedence < 0) return parse_primary();
    if (!enter(t)) return kNoNode;
    ++pos_;
    NodeId operand = parse_expr(precedence);
    if (error_) return kNoNode;
    leave();
    return other(first, operand);
  }

  bool lambda_here() const {
    if (argument_lists_ == 0) return false;
    std::uint32_t p = pos_;
    if (is_name(tok(p))) {
      ++p;
    } else if (tok(p).kind == TokenKind::LParen) {
      ++p;
      while (is_name(tok(p)) && tok(p + 1).kind == TokenKind::Comma) p += 2;
      if (!is_name(tok(p)) || tok(p + 1).kind != TokenKind::RParen) return false;
      p += 2;
    } else {
      return false;
    }
    if (!tok(p).is_op(sql_, "->")) return false;
    // data->'key' reads JSON; a lambda's body is not a bare literal.
    const TokenKind body = tok(p + 1).kind;
    return body != TokenKind::String && body != TokenKind::Number;
  }

  NodeId parse_lambda() {
    const std::uint32_t first = pos_;
    if (!enter(cur())) return kNoNode;
    if (cur().kind == TokenKind::LParen) {
      while (cur().kind != TokenKind::RParen) ++pos_;
    }
    pos_ += 2;  // the last name or ")", and "->"
    NodeId body = parse_expr(kPrecLowest);
    if (error_) return kNoNode;
    leave();
    return other(first, body);
  }

  bool interval_here() const {
    const Token& n = peek();
    if (n.kind == TokenKind::String || n.kind == TokenKind::Number || n.kind == TokenKind::LParen ||
        n.kind == TokenKind::Parameter) {
      return true;
    }
    if ((n.is_op(sql_, "-") || n.is_op(sql_, "+")) && peek(2).kind == TokenKind::Number) {
      return true;
    }
    return is_name(n) && is_date_part(peek(2));
  }

  // INTERVAL '1' DAY, INTERVAL '1 day', INTERVAL 3 HOUR, INTERVAL '1' DAY TO SECOND
  NodeId parse_interval() {
    const std::uint32_t first = pos_;
    ++pos_;
    NodeId value = kNoNode;
    const Token& t = cur();
    if (t.kind == TokenKind::LParen) {
      value = parse_primary();
      if (error_) return kNoNode;
    } else {
      if (t.is_op(sql_, "-") || t.is_op(sql_, "+")) ++pos_;
      ++pos_;
    }
    auto unit = [&]() -> bool {
      if (!is_date_part(cur())) return true;
      ++pos_;
      if (cur().kind == TokenKind::LParen && !skip_group()) return false;
      return true;
    };
    if (!unit()) return kNoNode;
    if (cur().is(Keyword::TO) && is_date_part(peek())) {
      ++pos_;
      if (!unit()) return kNoNode;
    }
    return other(first, value);
  }

  NodeId parse_primary() {
    const Token& t = cur();
    const std::uint32_t first = pos_;
    switch (t.kind) {
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::Parameter:
        ++pos_;
        return other(first);
      case TokenKind::Operator:
        if (t.is_op(sql_, ":") && is_name(peek())) {  // :name
          pos_ += 2;
          return other(first);
        }
        fail_at(t, fmt::format("Expected an expression, found {}", describe(t)));
        return kNoNode;
      case TokenKind::LParen: {
        if (peek().is(Keyword::SELECT) || peek().is(Keyword::WITH)) {
          if (!skip_group()) return kNoNode;
          return other(first);
        }
        if (lambda_here()) return parse_lambda();
        if (peek().kind == TokenKind::RParen) {
          ++pos_;
          fail_expected("an expression");
          return kNoNode;
        }
        NodeId id = other(first);
        if (!parse_list_into(id, TokenKind::RParen)) return kNoNode;
        return finish(id);
      }
      case TokenKind::LBracket: {
        NodeId id = other(first);
        if (!parse_list_into(id, TokenKind::RBracket)) return kNoNode;
        return finish(id);
      }
      case TokenKind::LBrace:
        if (!skip_group()) return kNoNode;
        return other(first);
      case TokenKind::Word:
      case TokenKind::QuotedName:
        return parse_word();
      default:
        fail_at(t, fmt::format("Expected an expression, found {}", describe(t)));
        return kNoNode;
    }
  }

  NodeId parse_word() {
    const Token& t = cur();
    const std::uint32_t first = pos_;
    const Token& next = peek();
    if (t.kind == TokenKind::Word) {
      if (is_reserved(t)) {
        fail_at(t, fmt::format("Expected an expression, found {}", describe(t)));
        return kNoNode;
      }
      if (next.is_op(sql_, "<") && takes_type_parameters(t) && typed_value_here()) {
        return parse_typed_constructor();
      }
      const bool call = next.kind == TokenKind::LParen;
      switch (t.keyword) {
        case Keyword::CASE:
          return parse_case();
        case Keyword::CAST:
        case Keyword::TRY_CAST:
        case Keyword::SAFE_CAST:
          if (call) return parse_cast();
          break;
        case Keyword::EXTRACT:
          if (call) return parse_extract();
          break;
        case Keyword::EXISTS:
        case Keyword::ANY:
        case Keyword::ALL:
        case Keyword::SOME:
          if (call) {
            ++pos_;
            if (!skip_group()) return kNoNode;
            return other(first);
          }
          break;
        case Keyword::INTERVAL:
          if (interval_here()) return parse_interval();
          break;
        case Keyword::ARRAY:
          if (next.kind == TokenKind::LBracket) {
            ++pos_;
            NodeId id = other(first);
            if (!parse_list_into(id, TokenKind::RBracket)) return kNoNode;
            return finish(id);
          }
          if (call && (peek(2).is(Keyword::SELECT) || peek(2).is(Keyword::WITH))) {
            ++pos_;
            if (!skip_group()) return kNoNode;
            return other(first);
          }
          break;
        case Keyword::TRUE_:
        case Keyword::FALSE_:
        case Keyword::NULL_:
          ++pos_;
          return other(first);
        default:
          if (next.kind == TokenKind::String) break;
          if (!call && is_bare_function(t)) {
            ++pos_;
            return add(ExprKind::Function, first);
          }
          break;
      }
      // A typed literal: a type name, whichever, before a string
      // (DATE '2020-01-01', DOUBLE '0', VARBINARY 'ab').
      if (next.kind == TokenKind::String) {
        pos_ += 2;
        return other(first);
      }
    }
    if (lambda_here()) return parse_lambda();

    // name(.name)*, then a call when "(" follows. A staged file's
    // positional column counts as a name after a qualifier (t.$1).
    ++pos_;
    while (cur().kind == TokenKind::Dot &&
           (is_name(peek()) ||
            (peek().kind == TokenKind::Parameter && peek().text(sql_).starts_with('$')))) {
      pos_ += 2;
    }
    if (cur().kind == TokenKind::LParen) return parse_call(first);
    return add(pos_ - first == 1 ? ExprKind::Identifier : ExprKind::CompoundIdentifier, first);
  }

  // A value of a type with parameters: STRUCT<a INT64>(1, 'x'), a call
  // whose arguments are its fields; ARRAY<INT64>[1, 2], a list;
  // MAP<STRING, INT64>{'a': 1}, a group. The type's words are no columns.
  NodeId parse_typed_constructor() {
    const std::uint32_t first = pos_;
    ++pos_;
    if (!skip_angle_brackets()) return kNoNode;
    switch (cur().kind) {
      case TokenKind::LParen:
        return parse_call(first);
      case TokenKind::LBracket: {
        NodeId id = other(first);
        if (!parse_list_into(id, TokenKind::RBracket)) return kNoNode;
        return finish(id);
      }
      default:
        if (!skip_group()) return kNoNode;
        return other(first);
    }
  }

  NodeId parse_case() {
    const std::uint32_t first = pos_;
    if (!enter(cur())) return kNoNode;
    ++pos_;
    NodeId id = add(ExprKind::Case, first);
    if (!cur().is(Keyword::WHEN)) {
      NodeId operand = parse_expr(kPrecLowest);
      if (error_) return kNoNode;
      adopt(id, operand, Role::CaseOperand);
    }
    if (!cur().is(Keyword::WHEN)) {
      fail_expected("WHEN in CASE");
      return kNoNode;
    }
    while (cur().is(Keyword::WHEN)) {
      ++pos_;
      NodeId condition = parse_expr(kPrecLowest);
      if (error_) return kNoNode;
      adopt(id, condition, Role::When);
      if (!expect_keyword(Keyword::THEN, "THEN")) return kNoNode;
      NodeId result = parse_expr(kPrecLowest);
      if (error_) return kNoNode;
      adopt(id, result, Role::Then);
    }
    if (cur().is(Keyword::ELSE)) {
      ++pos_;
      NodeId otherwise = parse_expr(kPrecLowest);
      if (error_) return kNoNode;
      adopt(id, otherwise, Role::Else);
    }
    if (!expect_keyword(Keyword::END, "END of CASE")) return kNoNode;
    leave();
    return finish(id);
  }

  // CAST(e AS type), TRY_CAST, SAFE_CAST
  NodeId parse_cast() {
    const std::uint32_t first = pos_;
    ++pos_;
    if (!enter(cur())) return kNoNode;
    ++pos_;
    NodeId inner = parse_expr(kPrecLowest);
    if (error_) return kNoNode;
    if (!expect_keyword(Keyword::AS, "AS in CAST")) return kNoNode;
    if (cur().kind == TokenKind::RParen) {
      fail_expected("a type");
      return kNoNode;
    }
    if (!skip_to_close()) return kNoNode;
    if (!expect(TokenKind::RParen, "')'")) return kNoNode;
    leave();
    NodeId id = add(ExprKind::Cast, first);
    adopt(id, inner, Role::Inner);
    return id;
  }

  // EXTRACT(part FROM e)
  NodeId parse_extract() {
    const std::uint32_t first = pos_;
    ++pos_;
    if (!enter(cur())) return kNoNode;
    ++pos_;
    if (!is_name(cur()) && cur().kind != TokenKind::String) {
      fail_expected("a date part in EXTRACT");
      return kNoNode;
    }
    ++pos_;
    if (!cur().is(Keyword::FROM) && cur().kind != TokenKind::Comma) {
      fail_expected("FROM in EXTRACT");
      return kNoNode;
    }
    ++pos_;
    NodeId from = parse_expr(kPrecLowest);
    if (error_) return kNoNode;
    if (!expect(TokenKind::RParen, "')'")) return kNoNode;
    leave();
    return other(first, from);
  }

  // Keywords that separate arguments of the standard functions written
  // with words: SUBSTRING(s FROM 1 FOR 2), TRIM(BOTH 'x' FROM s),
  // POSITION(a IN b), OVERLAY(s PLACING t FROM 1).
  static bool is_word_separator(Keyword function, const Token& t) {
    if (t.kind != TokenKind::Word) return false;
    switch (function) {
      case Keyword::SUBSTRING:
        return t.keyword == Keyword::FROM || t.keyword == Keyword::FOR;
      case Keyword::TRIM:
        return t.keyword == Keyword::FROM;
      case Keyword::POSITION:
        return t.keyword == Keyword::IN;
      case Keyword::OVERLAY:
        return t.keyword == Keyword::PLACING || t.keyword == Keyword::FROM ||
               t.keyword == Keyword::FOR;
      default:
        return false;
    }
  }

  NodeId parse_call(std::uint32_t first) {
    const Keyword function = pos_ - first == 1 ? tok(first).keyword : Keyword::None;
    NodeId id = add(ExprKind::Function, first);
    at(id).has_arguments = true;
    if (!enter(cur())) return kNoNode;
    ++pos_;
    ++argument_lists_;
    if (cur().is(Keyword::DISTINCT) ||
        (cur().is(Keyword::ALL) && peek().kind != TokenKind::LParen)) {
      ++pos_;
    }
    if (function == Keyword::TRIM &&
        (cur().is(Keyword::BOTH) || cur().is(Keyword::LEADING) || cur().is(Keyword::TRAILING))) {
      ++pos_;
      if (cur().is(Keyword::FROM)) ++pos_;  // TRIM(LEADING FROM s)
    }
    if (cur().is(Keyword::SELECT) || cur().is(Keyword::WITH)) {
      const std::uint32_t sub = pos_;
      if (!skip_to_close()) return kNoNode;
      adopt(id, other(sub), Role::SubqueryArgument);
    } else if (cur().kind != TokenKind::RParen) {
      // POSITION(a IN b): the first argument must not swallow the IN.
      const int first_precedence = function == Keyword::POSITION ? kPrecCompare + 1 : kPrecLowest;
      bool first_argument = true;
      while (true) {
        if (!parse_argument(id, first_argument ? first_precedence : kPrecLowest)) return kNoNode;
        first_argument = false;
        const Token& t = cur();
        if (t.kind == TokenKind::Comma || is_word_separator(function, t)) {
          ++pos_;
          continue;
        }
        if ((t.is(Keyword::IGNORE) || t.is(Keyword::RESPECT)) && peek().is(Keyword::NULLS)) {
          pos_ += 2;
        }
        if (cur().kind == TokenKind::RParen) break;
        if (starts_argument_clause(cur())) {
          if (!skip_to_close()) return kNoNode;
          break;
        }
        fail_expected("',' or ')' in the argument list");
        return kNoNode;
      }
    }
    if (!expect(TokenKind::RParen, "')'")) return kNoNode;
    --argument_lists_;
    leave();
    // What may follow a call: WITHIN GROUP (...), FILTER (...), IGNORE NULLS,
    // OVER (...) or OVER name.
    while (true) {
      const Token& t = cur();
      if (t.is(Keyword::WITHIN) && peek().is(Keyword::GROUP) && peek(2).kind == TokenKind::LParen) {
        pos_ += 2;
        if (!skip_group()) return kNoNode;
      } else if (t.is(Keyword::FILTER) && peek().kind == TokenKind::LParen) {
        ++pos_;
        if (!skip_group()) return kNoNode;
      } else if ((t.is(Keyword::IGNORE) || t.is(Keyword::RESPECT)) && peek().is(Keyword::NULLS)) {
        pos_ += 2;
      } else if (t.is(Keyword::FROM) && (word_is(peek(), "first") || word_is(peek(), "last"))) {
        pos_ += 2;  // NTH_VALUE(x, 2) FROM FIRST
      } else if (t.is(Keyword::OVER)) {
        ++pos_;
        if (cur().kind == TokenKind::LParen) {
          if (!skip_group()) return kNoNode;
        } else if (is_name(cur())) {
          ++pos_;
        } else {
          fail_expected("a window after OVER");
          return kNoNode;
        }
      } else {
        break;
      }
    }
    return finish(id);
  }

  // Clauses at the end of an argument list: ARRAY_AGG(x ORDER BY y LIMIT 3),
  // GROUP_CONCAT(x SEPARATOR ','), LISTAGG(x ON OVERFLOW ...), ANY_VALUE(x HAVING MAX y).
  bool starts_argument_clause(const Token& t) const {
    if (t.is(Keyword::ORDER) || t.is(Keyword::LIMIT) || t.is(Keyword::ON) ||
        t.is(Keyword::HAVING)) {
      return true;
    }
    return word_is(t, "separator");
  }

  // Whether `t` is a word spelling `lower` (ASCII letters, any case).
  bool word_is(const Token& t, std::string_view lower) const {
    return vorn::sql::word_is(sql_, t, lower);
  }

  bool parse_argument(NodeId call, int precedence) {
    const std::uint32_t first = pos_;
    if (at_op("*")) {
      ++pos_;
      adopt(call, other(first), Role::WildcardArgument);
      return true;
    }
    if (std::optional<std::uint32_t> star = qualified_wildcard_at(pos_)) {
      pos_ = *star + 1;
      adopt(call, other(first), Role::QualifiedWildcardArgument);
      return true;
    }
    Role role = Role::PositionalArgument;
    if (is_name(cur()) && (peek().is_op(sql_, "=>") || peek().is_op(sql_, ":="))) {
      pos_ += 2;
      role = Role::NamedArgument;
    }
    NodeId e = parse_expr(precedence);
    if (error_) return false;
    adopt(call, e, role);
    // STRUCT(a AS x, b AS y)
    if (cur().is(Keyword::AS) && is_name(peek())) pos_ += 2;
    return true;
  }
};

std::string Document::identifier_name(NodeId id) const {
  return name_of(text_, tokens_[node(id).first_token]);
}

std::vector<std::string> Document::identifier_parts(NodeId id) const {
  const Node& n = node(id);
  std::vector<std::string> parts;
  for (std::uint32_t i = n.first_token; i < n.end_token; ++i) {
    if (tokens_[i].kind != TokenKind::Dot) parts.push_back(name_of(text_, tokens_[i]));
  }
  return parts;
}

std::string Document::render(NodeId id) const {
  const Node& n = node(id);
  return render_tokens(n.first_token, n.end_token);
}

std::string Document::render_tokens(std::uint32_t first, std::uint32_t end) const {
  std::string out;
  if (first >= end) return out;
  out.reserve(tokens_[end - 1].end - tokens_[first].begin);
  for (std::uint32_t i = first; i < end; ++i) {
    if (i > first && tokens_[i].begin > tokens_[i - 1].end) out.push_back(' ');
    out.append(tokens_[i].text(text_));
  }
  return out;
}

std::string Document::alias(const ProjectionItem& item) const {
  const Token& t = tokens_[item.alias_token];
  if (t.kind != TokenKind::String) return name_of(text_, t);
  std::string_view text = t.text(text_);
  if (text.starts_with('$')) {
    // AS $$name$$, AS $tag$name$tag$: what stands between the tags.
    const std::size_t tag = text.find('$', 1) + 1;
    return std::string(text.substr(tag, text.size() - 2 * tag));
  }
  // AS 'name', AS N'name': the string's text, read like a quoted name.
  const std::size_t quote = text.find('\'');
  return name_of(text_, Token{static_cast<std::uint32_t>(t.begin + quote), t.end,
                              TokenKind::QuotedName, Keyword::None});
}

std::string Document::render_object_name(const ProjectionItem& item) const {
  std::string out;
  for (std::uint32_t i = item.name_first; i < item.name_end; ++i) {
    if (tokens_[i].kind == TokenKind::Dot) {
      out.push_back('.');
    } else {
      out.append(tokens_[i].text(text_));
    }
  }
  return out;
}

namespace {

// What the first SELECT list's nodes, items and tokens may take before the
// parser stops keeping them and only checks the list, to parse it again
// once it is known to be sound: about 30 bytes for each byte of a dense
// list would otherwise be held by a parse that fails at its last byte.
// Half the text, so that a parse never holds much more than the text, and
// at least enough that common models' SQL is parsed once.
std::size_t kept_budget(std::string_view sql) {
  return std::max<std::size_t>(sql.size() / 2, std::size_t{4} << 20);
}

}  // namespace

ParseResult<Document> parse(std::string_view sql) {
  return parse_with_budget(sql, kept_budget(sql));
}

ParseResult<Document> parse_with_budget(std::string_view sql, std::size_t budget) {
  Parser escaped(sql, true, budget);
  ParseResult<void> first = escaped.run();
  if (first) return escaped.take();
  escaped.release();
  // A text that only reads with backslashes as plain characters (a
  // standard string 'C:\') is parsed again that way. Only a backslash read
  // as an escape makes the two readings differ; a grammar error before the
  // reading fails stands when the text reads to its end with escapes.
  if (!escaped.escaped_backslash()) return std::unexpected(std::move(first.error()));
  ParseError reading = std::move(first.error());
  if (!escaped.lexer_error()) {
    ParseResult<void> rest = escaped.read_to_end();
    if (rest) return std::unexpected(std::move(reading));
    reading = std::move(rest.error());
  }
  Parser plain(sql, false, budget);
  ParseResult<void> second = plain.run();
  if (second) return plain.take();
  if (!plain.lexer_error()) return std::unexpected(std::move(second.error()));
  return std::unexpected(std::move(reading));
}

}  // namespace vorn::sql
