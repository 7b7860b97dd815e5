/*
 * Fakes the warehouse's query service on an in-memory SQLite database. FakeSql registers query,
 * poll and chunk routes, tokenizes each statement, and handles schema creation, SHOW TABLES and
 * CREATE OR REPLACE itself; any other statement runs with three-part names flattened into single
 * quoted SQLite names. A result becomes a JSON answer with the first rows inline and the rest
 * split into chunks, optionally gzipped, which the chunk route serves after header checks. Answers
 * are kept per query id so polls and chunk fetches read what on_query built. mutex_ guards that
 * state and the database handle.
 */
#include "connector/fake_sql.hpp"

#include <sqlite3.h>
#include <zlib.h>

#include <cctype>
#include <stdexcept>
#include <thread>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text_case.hpp"

namespace vorn::testing {

namespace {

// One token of a statement, as far as names are concerned.
struct Token {
  enum class Kind { Name, QuotedName, Dot, Literal, Space, Other };
  Kind kind;
  std::string_view text;  // as written
  // For literals this holds the unescaped contents, which flatten_names and the LIKE pattern use.
  std::string value;      // names: canonical (bare upper-cased, quoted unescaped)
};

bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Splits SQL into tokens whose text views point into sql. Inside quotes a doubled quote stands for
// one, and a backslash escapes the next character only in single-quoted literals, so 'it''s' and
// 'it\'s' both give it's. An unterminated quote or comment runs to the end of the text.
std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t start = i;
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      std::string value;
      ++i;
      while (i < sql.size()) {
        // In a string literal the warehouse reads a backslash as an escape:
        // the next character stands for itself.
        if (c == '\'' && sql[i] == '\\' && i + 1 < sql.size()) {
          value += sql[i + 1];
          i += 2;
          continue;
        }
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            value += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += sql[i++];
      }
      // A double-quoted token is a name kept as written; a single-quoted one is a literal.
      out.push_back({c == '"' ? Token::Kind::QuotedName : Token::Kind::Literal,
                     sql.substr(start, i - start), std::move(value)});
    } else if (name_start(c)) {
      while (i < sql.size() && name_char(sql[i])) ++i;
      const std::string_view text = sql.substr(start, i - start);
      out.push_back({Token::Kind::Name, text, to_upper_ascii(text)});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Numbers, "1.5" included, are never names.
      while (i < sql.size() && (name_char(sql[i]) || sql[i] == '.')) ++i;
      out.push_back({Token::Kind::Other, sql.substr(start, i - start), {}});
    } else if (c == '.') {
      ++i;
      out.push_back({Token::Kind::Dot, sql.substr(start, 1), {}});
    } else if (sql.substr(i, 2) == "--" || sql.substr(i, 2) == "/*") {
      // A comment separates tokens as a blank does.
      const bool line = sql[i] == '-';
      const std::size_t end = sql.find(line ? "\n" : "*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + (line ? 1 : 2);
      out.push_back({Token::Kind::Space, sql.substr(start, i - start), {}});
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back({Token::Kind::Space, sql.substr(start, i - start), {}});
    } else {
      ++i;
      // Every other character, ';' included, is a token of its own.
      out.push_back({Token::Kind::Other, sql.substr(start, 1), {}});
    }
  }
  return out;
}

bool is_name(const Token& t) {
  return t.kind == Token::Kind::Name || t.kind == Token::Kind::QuotedName;
}

// How many statements a text holds: the pieces between semicolons that are
// more than blanks and comments.
std::size_t statement_count(const std::vector<Token>& tokens) {
  std::size_t count = 0;
  bool open = false;  // the current piece has a token of its own
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::Other && t.text == ";") {
      open = false;
    } else if (t.kind != Token::Kind::Space && !open) {
      open = true;
      ++count;
    }
  }
  return count;
}

// A string literal as SQLite reads it: quotes doubled, backslashes plain.
std::string sqlite_literal(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Double quotes inside the name are doubled, so the name survives as one SQLite identifier.
std::string quote(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Reads a dotted name of `parts` parts at `i` (spaces skipped before it).
std::optional<std::string> dotted_name(const std::vector<Token>& tokens, std::size_t& i,
                                       int parts) {
  while (i < tokens.size() && tokens[i].kind == Token::Kind::Space) ++i;
  std::string name;
  for (int p = 0; p < parts; ++p) {
    if (p > 0) {
      if (i >= tokens.size() || tokens[i].kind != Token::Kind::Dot) return std::nullopt;
      ++i;
      name += '.';
    }
    if (i >= tokens.size() || !is_name(tokens[i])) return std::nullopt;
    name += tokens[i++].value;
  }
  return name;
}

// The words of the statement's head, upper-cased, spaces dropped.
std::vector<std::string> head_words(const std::vector<Token>& tokens, std::size_t count) {
  std::vector<std::string> words;
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::Space) continue;
    if (t.kind != Token::Kind::Name) break;
    words.push_back(t.value);
    if (words.size() == count) break;
  }
  return words;
}

// The index just past the `n`th non-space token.
std::size_t after_words(const std::vector<Token>& tokens, std::size_t n) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < tokens.size() && seen < n) {
    if (tokens[i].kind != Token::Kind::Space) ++seen;
    ++i;
  }
  return i;
}

// Finds the token's offset from its view's address, so the tokens must come from tokenizing this
// same sql.
std::string rest_text(std::string_view sql, const std::vector<Token>& tokens, std::size_t i) {
  if (i >= tokens.size()) return {};
  return std::string(sql.substr(static_cast<std::size_t>(tokens[i].text.data() - sql.data())));
}

struct SqlError {
  std::string code;
  std::string message;
};

std::string error_text(const SqlError& e) {
  return e.code + ": " + e.message;
}

// Picks a service error code from substrings of SQLite's message; anything unmatched keeps the
// first code.
SqlError sqlite_error(sqlite3* db) {
  const std::string message = sqlite3_errmsg(db);
  std::string code = "000904";
  if (message.find("syntax error") != std::string::npos) code = "001003";
  if (message.find("no such table") != std::string::npos) code = "002003";
  return {code, "SQL compilation error:\n" + message};
}

// NULL and blob storage classes fall to text.
std::string service_type(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return "fixed";
    case SQLITE_FLOAT:
      return "real";
    default:
      return "text";
  }
}

// Deterministic per thread, two hex digits per byte. The chunk route only checks that the
// parameter is present.
std::string random_hex(std::size_t bytes) {
  static thread_local unsigned state = 0x9E3779B9u;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes * 2; ++i) {
    state = state * 1664525u + 1013904223u;
    out += kHex[(state >> 24) & 0xF];
  }
  return out;
}

// Unlike the login route's parser, names and values are not form-decoded. A name with no '=' gives
// an empty string.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Reply json_answer(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

}  // namespace

// Adding 16 to MAX_WBITS asks zlib for a gzip wrapper. The buffer is deflateBound plus a margin,
// so one Z_FINISH call completes, and the output is then trimmed to total_out.
std::string gzip_text(std::string_view text, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Replaces each name of exactly three parts with one quoted SQLite identifier, so db.s."t" becomes
// "DB.S.t". Two-part references such as t.c pass through unchanged. In a.b.c.d, the dot after c
// blocks the first match and every later part follows a dot, so nothing changes.
std::string flatten_names(std::string_view sql) {
  const std::vector<Token> tokens = tokenize(sql);
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool after_dot = i > 0 && tokens[i - 1].kind == Token::Kind::Dot;
    if (!after_dot && is_name(tokens[i]) && i + 4 < tokens.size() &&
        tokens[i + 1].kind == Token::Kind::Dot && is_name(tokens[i + 2]) &&
        tokens[i + 3].kind == Token::Kind::Dot && is_name(tokens[i + 4]) &&
        (i + 5 >= tokens.size() || tokens[i + 5].kind != Token::Kind::Dot)) {
      out += quote(tokens[i].value + "." + tokens[i + 2].value + "." + tokens[i + 4].value);
      i += 4;
      continue;
    }
    // SQLite knows no backslash escapes: a literal is written the way it
    // reads it, so SQLite sees the very statement that was checked.
    if (tokens[i].kind == Token::Kind::Literal) {
      out += sqlite_literal(tokens[i].value);
      continue;
    }
    out += tokens[i].text;
  }
  return out;
}

FakeSql::FakeSql(FakeWarehouse& server, FakeSqlOptions options, FakeWarehouse* storage)
    : server_(server), storage_(storage ? *storage : server), options_(std::move(options)) {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  // The {id} placeholder is replaced with each query's id when on_query scripts a pending reply.
  result_url_ = std::string(kPollRoute) + "?queryId={id}";
  server_.route("POST", std::string(kQueryRoute),
                [this](const LoggedRequest& r) { return on_query(r); });
  server_.route("GET", std::string(kPollRoute),
                [this](const LoggedRequest& r) { return on_poll(r); });
  storage_.route("GET", std::string(kChunkRoute),
                 [this](const LoggedRequest& r) { return on_chunk(r); });
}

// Routes are repointed before the database closes, so a request arriving later gets 404 instead of
// reaching this object.
FakeSql::~FakeSql() {
  // The routes call into this object: answer 404 from now on.
  const Handler gone = [](const LoggedRequest&) { return Reply{404, "gone", "text/plain", {}}; };
  server_.route("POST", std::string(kQueryRoute), gone);
  server_.route("GET", std::string(kPollRoute), gone);
  storage_.route("GET", std::string(kChunkRoute), gone);
  sqlite3_close(db_);
}

// Once set, this check replaces the comparison with the configured token.
void FakeSql::set_token_check(std::function<bool(std::string_view)> check) {
  std::scoped_lock lock(mutex_);
  token_check_ = std::move(check);
}

// A count of zero or more makes on_query answer with a result URL, and that query then needs that
// many polls before its answer. A negative count answers queries directly.
void FakeSql::script_pending(int polls, std::string code) {
  std::scoped_lock lock(mutex_);
  scripted_polls_ = polls;
  scripted_code_ = std::move(code);
}

void FakeSql::set_result_url(std::string url) {
  std::scoped_lock lock(mutex_);
  result_url_ = std::move(url);
}

// Replaces the body served for chunk index, counted from 0 within each answer, in answers built
// after this call. compressedSize then reports the replacement's size.
void FakeSql::corrupt_chunk(std::size_t index, std::string body) {
  std::scoped_lock lock(mutex_);
  corrupt_[index] = std::move(body);
}

// The header must be exactly Parvane Token="…". The size check makes room for the closing quote,
// so Parvane Token="abc" yields abc and Parvane Token=" alone is refused.
bool FakeSql::token_ok(const LoggedRequest& request) const {
  const std::optional<std::string> auth = request.header("Authorization");
  const std::string prefix = "Parvane Token=\"";
  if (!auth || auth->size() < prefix.size() + 1 || auth->compare(0, prefix.size(), prefix) != 0 ||
      auth->back() != '"') {
    return false;
  }
  const std::string token = auth->substr(prefix.size(), auth->size() - prefix.size() - 1);
  std::scoped_lock lock(mutex_);
  return token_check_ ? token_check_(token) : token == options_.token;
}

// Returns SQLite's type for a three-part name, such as "table" or "view", matched
// case-insensitively against its flattened form. It gives nullopt when the name is not three parts
// or no object has it.
std::optional<std::string> FakeSql::object_kind(std::string_view name) {
  const std::vector<Token> tokens = tokenize(name);
  std::size_t i = 0;
  const std::optional<std::string> flat = dotted_name(tokens, i, 3);
  if (!flat) return std::nullopt;
  std::scoped_lock lock(mutex_);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_, "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1,
                     &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, flat->c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> kind;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    kind = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return kind;
}

// Schemas exist only in schemas_, keyed by canonical "DB.SCHEMA", never as SQLite objects.
bool FakeSql::schema_exists(std::string_view two_part_name) {
  const std::vector<Token> tokens = tokenize(two_part_name);
  std::size_t i = 0;
  const std::optional<std::string> name = dotted_name(tokens, i, 2);
  std::scoped_lock lock(mutex_);
  return name && schemas_.contains(*name);
}

// Holds mutex_ for the whole call, so callers must not already hold it. Failures fill error_out
// with "code: message" and return nullopt.
std::optional<FakeResult> FakeSql::run(std::string_view sql, std::string* error_out) {
  std::scoped_lock lock(mutex_);
  const auto failed = [&](SqlError e) -> std::optional<FakeResult> {
    if (error_out) *error_out = error_text(e);
    return std::nullopt;
  };
  const auto status = [](std::string text) {
    return FakeResult{{"status"}, {"text"}, {{std::move(text)}}};
  };
  const auto exec = [&](const std::string& text) -> std::optional<SqlError> {
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      SqlError e = sqlite_error(db_);
      sqlite3_free(message);
      return e;
    }
    return std::nullopt;
  };

  const std::vector<Token> tokens = tokenize(sql);
  // The warehouse runs one statement per request; a second one, even after
  // a first that would succeed, fails the request and nothing of it runs.
  if (const std::size_t count = statement_count(tokens); count > 1) {
    return failed({"000008", "SQL compilation error:\nthe request holds " + std::to_string(count) +
                                 " statements; it may hold only one"});
  }
  const std::vector<std::string> words = head_words(tokens, 5);
  const auto starts = [&](std::initializer_list<std::string_view> head) {
    if (words.size() < head.size()) return false;
    std::size_t k = 0;
    for (const std::string_view w : head) {
      if (words[k++] != w) return false;
    }
    return true;
  };

  // The name is canonical, so "create schema db.s" and "create schema DB.S" name the same schema.
  // IF NOT EXISTS turns a duplicate into a success message.
  if (starts({"CREATE", "SCHEMA"})) {
    const bool if_not_exists = starts({"CREATE", "SCHEMA", "IF", "NOT", "EXISTS"});
    std::size_t i = after_words(tokens, if_not_exists ? 5 : 2);
    const std::optional<std::string> name = dotted_name(tokens, i, 2);
    if (!name) return failed({"001003", "SQL compilation error:\nexpected database.schema"});
    if (schemas_.contains(*name)) {
      if (!if_not_exists) {
        return failed({"002002", "SQL compilation error:\nObject '" + *name + "' already exists."});
      }
      return status(*name + " already exists, statement succeeded.");
    }
    schemas_.insert(*name);
    return status("Schema " + name->substr(name->find('.') + 1) + " successfully created.");
  }

  // Accepts an optional LIKE 'pattern', then an optional IN [SCHEMA] db.schema; any tokens after
  // these are ignored. The pattern goes through SQLite's LIKE, so % and _ are wildcards and ASCII
  // case does not matter.
  if (starts({"SHOW", "TABLES"})) {
    std::size_t i = after_words(tokens, 2);
    const auto skip_space = [&] {
      while (i < tokens.size() && tokens[i].kind == Token::Kind::Space) ++i;
    };
    std::string pattern = "%";
    skip_space();
    if (i < tokens.size() && tokens[i].kind == Token::Kind::Name && tokens[i].value == "LIKE") {
      ++i;
      skip_space();
      if (i >= tokens.size() || tokens[i].kind != Token::Kind::Literal) {
        return failed({"001003", "SQL compilation error:\nexpected a pattern after LIKE"});
      }
      pattern = tokens[i++].value;
      skip_space();
    }
    std::optional<std::string> scope;
    if (i < tokens.size() && tokens[i].kind == Token::Kind::Name && tokens[i].value == "IN") {
      ++i;
      skip_space();
      if (i < tokens.size() && tokens[i].kind == Token::Kind::Name && tokens[i].value == "SCHEMA") {
        ++i;
      }
      scope = dotted_name(tokens, i, 2);
      if (!scope) return failed({"001003", "SQL compilation error:\nexpected database.schema"});
      if (!schemas_.contains(*scope)) {
        return failed({"002003", "SQL compilation error:\nSchema '" + *scope +
                                     "' does not exist or not authorized."});
      }
    }
    FakeResult result{{"created_on", "name", "database_name", "schema_name", "kind"},
                      {"text", "text", "text", "text", "text"},
                      {}};
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                       "name NOT LIKE 'sqlite%' ORDER BY name",
                       -1, &stmt, nullptr);
    sqlite3_stmt* like = nullptr;
    sqlite3_prepare_v2(db_, "SELECT ?1 LIKE ?2", -1, &like, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const std::size_t first = name.find('.');
      const std::size_t second = name.find('.', first + 1);
      // Tables whose names have fewer than two dots were not made through three-part names and are
      // not listed.
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string schema = name.substr(0, second);
      const std::string table = name.substr(second + 1);
      if (scope && schema != *scope) continue;
      sqlite3_reset(like);
      sqlite3_bind_text(like, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(like, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(like) != SQLITE_ROW || sqlite3_column_int(like, 0) == 0) continue;
      // created_on is a fixed value; the other columns split the flattened name back into
      // database, schema and table.
      result.rows.push_back({"2026-01-01 00:00:00", table, name.substr(0, first),
                             name.substr(first + 1, second - first - 1), "TABLE"});
    }
    sqlite3_finalize(like);
    sqlite3_finalize(stmt);
    return result;
  }

  if (starts({"CREATE", "OR", "REPLACE", "VIEW"}) || starts({"CREATE", "OR", "REPLACE", "TABLE"})) {
    // words[3] exists here because starts required four words.
    const bool view = words[3] == "VIEW";
    std::size_t i = after_words(tokens, 4);
    const std::optional<std::string> name = dotted_name(tokens, i, 3);
    if (!name) return failed({"001003", "SQL compilation error:\nexpected database.schema.name"});
    const std::string schema = name->substr(0, name->rfind('.'));
    if (!schemas_.contains(schema)) {
      return failed({"002003", "SQL compilation error:\nSchema '" + schema +
                                   "' does not exist or not authorized."});
    }
    while (i < tokens.size() && tokens[i].kind == Token::Kind::Space) ++i;
    if (i >= tokens.size() || tokens[i].kind != Token::Kind::Name || tokens[i].value != "AS") {
      return failed({"001003", "SQL compilation error:\nexpected AS"});
    }
    // Everything after AS is the body, with its names flattened like any other statement.
    const std::string body = flatten_names(rest_text(sql, tokens, i + 1));
    const std::string flat = quote(*name);
    // Drop and create in one savepoint: a body that fails keeps the old
    // object. A view is validated by preparing a read of it, since SQLite
    // itself accepts views over missing tables.
    if (auto e = exec("SAVEPOINT replace_object")) return failed(*e);
    const auto undo = [&](SqlError e) {
      exec("ROLLBACK TO replace_object");
      exec("RELEASE replace_object");
      return failed(std::move(e));
    };
    std::string existing;
    {
      sqlite3_stmt* kind = nullptr;
      sqlite3_prepare_v2(db_, "SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1,
                         &kind, nullptr);
      sqlite3_bind_text(kind, 1, name->c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(kind) == SQLITE_ROW) {
        existing = reinterpret_cast<const char*>(sqlite3_column_text(kind, 0));
      }
      sqlite3_finalize(kind);
    }
    // The existing object is dropped with its own kind, since DROP TABLE does not remove a view
    // and DROP VIEW does not remove a table.
    if (existing == "view" || existing == "table") {
      if (auto e = exec("DROP " + to_upper_ascii(existing) + " " + flat)) return undo(*e);
    }
    if (auto e =
            exec(std::string(view ? "CREATE VIEW " : "CREATE TABLE ") + flat + " AS " + body)) {
      return undo(*e);
    }
    if (view) {
      sqlite3_stmt* check = nullptr;
      if (sqlite3_prepare_v2(db_, ("SELECT * FROM " + flat).c_str(), -1, &check, nullptr) !=
          SQLITE_OK) {
        SqlError e = sqlite_error(db_);
        sqlite3_finalize(check);
        return undo(std::move(e));
      }
      sqlite3_finalize(check);
    }
    // Releasing the savepoint commits the drop and create together.
    if (auto e = exec("RELEASE replace_object")) return failed(*e);
    const std::string shown = name->substr(name->rfind('.') + 1);
    return status(std::string(view ? "View " : "Table ") + shown + " successfully created.");
  }

  // Anything else runs as it is, names flattened.
  const std::string flat = flatten_names(sql);
  sqlite3_stmt* stmt = nullptr;
  // Text holding only blanks or comments compiles to a null statement with no error, and is
  // reported as an empty statement.
  if (sqlite3_prepare_v2(db_, flat.c_str(), -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) {
    SqlError e = stmt == nullptr && sqlite3_errcode(db_) == SQLITE_OK
                     ? SqlError{"001003", "SQL compilation error:\nempty statement"}
                     : sqlite_error(db_);
    sqlite3_finalize(stmt);
    return failed(std::move(e));
  }
  FakeResult result;
  const int columns = sqlite3_column_count(stmt);
  // Column names are upper-cased. Each type stays empty until the column's first non-null value
  // sets it, so values NULL then 3 make the column "fixed".
  for (int c = 0; c < columns; ++c) {
    result.columns.push_back(to_upper_ascii(sqlite3_column_name(stmt, c)));
    result.types.push_back("");
  }
  int step = 0;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const int type = sqlite3_column_type(stmt, c);
      if (type == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
        continue;
      }
      if (result.types[static_cast<std::size_t>(c)].empty()) {
        result.types[static_cast<std::size_t>(c)] = service_type(type);
      }
      // Every value is sent as text, read before its byte count as SQLite requires, so the count
      // matches the text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
    }
    result.rows.push_back(std::move(row));
  }
  // An error raised while stepping discards the rows already read.
  if (step != SQLITE_DONE) {
    SqlError e = sqlite_error(db_);
    sqlite3_finalize(stmt);
    return failed(std::move(e));
  }
  sqlite3_finalize(stmt);
  for (std::string& type : result.types) {
    // Columns that held only NULLs, or had no rows, default to text.
    if (type.empty()) type = "text";
  }
  // Statements with no result columns, such as INSERT or DROP, answer with a one-row status.
  if (columns == 0) return status("Statement executed successfully.");
  return result;
}

// Splits at the first ": " into code and message. Without one, the whole text serves as both.
std::string FakeSql::error_json(const std::string& query_id, const std::string& error) {
  const std::size_t colon = error.find(": ");
  JsonWriter w(JsonWriter::Style::Compact);
  w.begin_object();
  w.key("data");
  w.begin_object();
  w.key("queryId");
  w.value(query_id);
  w.end_object();
  w.key("code");
  w.value(error.substr(0, colon));
  w.key("message");
  w.value(colon == std::string::npos ? error : error.substr(colon + 2));
  w.key("success");
  w.value(false);
  w.end_object();
  return std::move(w).take();
}

// Puts the first inline_rows rows in rowset and reports the full count in both total and returned.
// The rest go into chunks of chunk_rows (at least 1), appended to chunks, each with a storage URL
// and counts. For example, 10 rows, 3 inline and chunk_rows 4 give chunks of 4 and 3 rows.
std::string FakeSql::answer_json(const std::string& query_id, const FakeResult& result,
                                 std::vector<std::string>& chunks) {
  const auto write_row = [](JsonWriter& w, const std::vector<std::optional<std::string>>& row) {
    w.begin_array();
    for (const std::optional<std::string>& cell : row) w.value(cell);
    w.end_array();
  };
  const std::size_t inline_count = std::min(result.rows.size(), options_.inline_rows);
  JsonWriter w(JsonWriter::Style::Compact);
  w.begin_object();
  w.key("data");
  w.begin_object();
  w.key("queryId");
  w.value(query_id);
  w.key("rowtype");
  w.begin_array();
  for (std::size_t c = 0; c < result.columns.size(); ++c) {
    w.begin_object();
    w.member("name", result.columns[c]);
    w.member("database", std::string());
    w.member("schema", std::string());
    w.member("table", std::string());
    w.member("type", result.types[c]);
    w.member("nullable", true);
    w.key("length");
    w.null();
    w.end_object();
  }
  w.end_array();
  w.key("rowset");
  w.begin_array();
  for (std::size_t r = 0; r < inline_count; ++r) write_row(w, result.rows[r]);
  w.end_array();
  w.key("total");
  w.value(static_cast<std::int64_t>(result.rows.size()));
  w.key("returned");
  w.value(static_cast<std::int64_t>(result.rows.size()));
  w.key("queryResultFormat");
  w.value("json");

  const std::size_t per_chunk = std::max<std::size_t>(options_.chunk_rows, 1);
  if (inline_count < result.rows.size()) {
    w.key("chunks");
    w.begin_array();
    for (std::size_t first = inline_count, index = 0; first < result.rows.size();
         first += per_chunk, ++index) {
      const std::size_t last = std::min(first + per_chunk, result.rows.size());
      JsonWriter body(JsonWriter::Style::Compact);
      body.begin_array();
      for (std::size_t r = first; r < last; ++r) write_row(body, result.rows[r]);
      body.end_array();
      // A chunk holds the rows separated by commas, without the brackets.
      std::string plain(body.view().substr(1, body.view().size() - 2));
      const std::size_t uncompressed = plain.size();
      std::string served = options_.gzip_chunks ? gzip_text(plain, 1) : std::move(plain);
      // The override replaces the body after compression, so compressedSize reports the corrupt
      // body's length.
      if (auto found = corrupt_.find(index); found != corrupt_.end()) served = found->second;
      w.begin_object();
      w.member("url", storage_.url(std::string(kChunkRoute) + "?queryId=" + query_id +
                                   "&chunk=" + std::to_string(chunks.size()) +
                                   "&X-Amz-Signature=" + random_hex(16)));
      w.key("rowCount");
      w.value(static_cast<std::int64_t>(last - first));
      w.key("uncompressedSize");
      w.value(static_cast<std::int64_t>(uncompressed));
      w.key("compressedSize");
      w.value(static_cast<std::int64_t>(served.size()));
      w.end_object();
      chunks.push_back(std::move(served));
    }
    w.end_array();
    // The key reaches the client either as a custom chunk header or as qrmk. With qrmk, on_chunk
    // expects it in the customer-key header alongside AES256.
    if (options_.chunk_headers) {
      w.key("chunkHeaders");
      w.begin_object();
      w.member("x-fake-chunk-auth", options_.qrmk);
      w.end_object();
    } else {
      w.member("qrmk", options_.qrmk);
    }
  }
  w.end_object();
  w.key("code");
  w.null();
  w.key("message");
  w.null();
  w.key("success");
  w.value(true);
  w.end_object();
  return std::move(w).take();
}

// Checks the session token, reads sqlText, draws a query id, builds the answer (or reuses a cached
// one), stores it, then returns it or a pending reply with a poll URL.
Reply FakeSql::on_query(const LoggedRequest& request) {
  static const std::string kExpired =
      R"({"data":null,"code":"390112","message":"Session no longer exists.  New login required to access the service.","success":false})";
  if (!token_ok(request)) return json_answer(kExpired);
  Result<JsonValue> body = parse_json(request.body);
  const JsonValue::Object* object = body ? body->as_object() : nullptr;
  const auto text = object ? object->find("sqlText") : JsonValue::Object::const_iterator();
  if (!object || text == object->end() || !text->second.as_string()) {
    Reply reply;
    reply.status = 400;
    reply.body = "the body holds no sqlText";
    reply.content_type = "text/plain";
    return reply;
  }
  const std::string& sql = *text->second.as_string();

  std::string query_id;
  Answer answer;
  {
    std::scoped_lock lock(mutex_);
    query_id = "01fa-" + std::to_string(next_id_++);
    // With reuse on, the same SQL text gets its stored answer and original query id, and the fresh
    // id is discarded although the counter still advanced.
    if (options_.reuse_answers) {
      if (auto found = cached_.find(sql); found != cached_.end()) {
        answer = answers_.at(found->second);
        query_id = found->second;
      }
    }
  }
  if (answer.json.empty()) {
    std::string error;
    // run takes mutex_ itself, so the lock here is taken only after it returns.
    const std::optional<FakeResult> result = run(sql, &error);
    std::scoped_lock lock(mutex_);
    auto chunks = std::make_shared<std::vector<std::string>>();
    answer.json = result ? answer_json(query_id, *result, *chunks) : error_json(query_id, error);
    answer.chunks = std::move(chunks);
    if (options_.reuse_answers) cached_[sql] = query_id;
  }

  std::scoped_lock lock(mutex_);
  // Stored on every call, so polls and chunk fetches find the answer under the id just returned.
  answers_[query_id] = answer;
  if (scripted_polls_ >= 0) {
    pending_[query_id] = scripted_polls_;
    std::string url = result_url_;
    if (const std::size_t at = url.find("{id}"); at != std::string::npos) {
      url.replace(at, 4, query_id);
    }
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("data");
    w.begin_object();
    w.member("queryId", query_id);
    w.member("getResultUrl", url);
    w.end_object();
    w.member("code", scripted_code_);
    w.member("success", true);
    w.end_object();
    return json_answer(std::move(w).take());
  }
  return json_answer(answer.json);
}

Reply FakeSql::on_poll(const LoggedRequest& request) {
  static const std::string kExpired =
      R"({"data":null,"code":"390112","message":"Session no longer exists.","success":false})";
  if (!token_ok(request)) return json_answer(kExpired);
  const std::string id = query_param(request.target, "queryId").value_or("");
  std::scoped_lock lock(mutex_);
  auto answer = answers_.find(id);
  if (answer == answers_.end()) return Reply{404, "no such query", "text/plain", {}};
  // For a query that was not scripted, indexing creates a zero entry, so it answers at once.
  if (int& left = pending_[id]; left > 0) {
    --left;
    return json_answer(R"({"data":{"queryId":")" + id + R"("},"code":")" + scripted_code_ +
                       R"(","success":true})");
  }
  return json_answer(answer->second.json);
}

// Counts concurrent chunk requests and keeps their peak. The compare-exchange loop retries until
// the peak is at least this request's count, and Leave decrements the count on every return.
Reply FakeSql::on_chunk(const LoggedRequest& request) {
  const std::size_t now = ++in_flight_;
  std::size_t seen = max_in_flight_.load();
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }
  struct Leave {
    std::atomic<std::size_t>& count;
    ~Leave() { --count; }
  } leave{in_flight_};
  // When a hold count is set, each request waits, for at most 20 seconds, until that many requests
  // are in flight together. holding_over_ is never cleared here, so later requests pass straight
  // through.
  if (hold_count_ > 0) {
    std::unique_lock lock(hold_mutex_);
    if (now >= hold_count_) {
      holding_over_ = true;
      hold_released_.notify_all();
    }
    hold_released_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_over_; });
  }
  if (chunk_delay_.count() > 0) std::this_thread::sleep_for(chunk_delay_);

  const Reply denied{403,
                     "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                     "<Message>Access Denied</Message></Error>",
                     "application/xml",
                     {}};
  // Only the signature's presence is checked, not its value.
  if (!query_param(request.target, "X-Amz-Signature")) return denied;
  if (options_.chunk_headers) {
    if (request.header("x-fake-chunk-auth") != options_.qrmk) return denied;
  } else if (request.header("x-amz-server-side-encryption-customer-algorithm") != "AES256" ||
             request.header("x-amz-server-side-encryption-customer-key") != options_.qrmk) {
    return denied;
  }
  const std::string id = query_param(request.target, "queryId").value_or("");
  const std::string chunk = query_param(request.target, "chunk").value_or("");
  std::shared_ptr<const std::vector<std::string>> chunks;
  {
    std::scoped_lock lock(mutex_);
    if (auto answer = answers_.find(id); answer != answers_.end()) chunks = answer->second.chunks;
  }
  std::size_t index = 0;
  // A chunk parameter that is missing or not a number makes stoul throw, and the request gets 404
  // like an unknown chunk.
  try {
    index = std::stoul(chunk);
  } catch (...) {
    return Reply{404, "NoSuchKey", "application/xml", {}};
  }
  // An unknown query id leaves chunks null, so it gets the same 404 as an out-of-range index.
  if (!chunks || index >= chunks->size()) return Reply{404, "NoSuchKey", "application/xml", {}};
  return Reply{200, (*chunks)[index], "application/octet-stream", {}};
}

}  // namespace vorn::testing
