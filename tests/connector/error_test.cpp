/*
 * Pins down every variant of the connector's error type: its display text, its plain and alternate
 * debug forms, its source and cause, and its place in the variant order. It also covers debug
 * quoting of text, conversion into the program's general Error with its chain of causes, and the
 * UTF-8 validator's valid prefix. The table test depends on the cases being listed in variant
 * order, one per variant.
 */
#include "connector/error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

// One expected rendering per variant. The source holds the wrapped error's message, or is empty
// for variants that wrap no error.
struct ErrorCase {
  ConnectorError error;
  std::string message;
  std::optional<std::string> source;  // the source's message, when it has one
  std::string debug;
};

TEST(ConnectorError, MessageSourceAndDebugOfEveryVariant) {
  const Error cause("connection refused");
  // Json wraps an Error but reports no source, and its display appends the raw text after a space.
  // Utf8 debug-prints the failing bytes as decimals together with the valid prefix length.
  const std::vector<ErrorCase> cases = {
      {ConnectorError::transport(cause), "HTTP client error: connection refused",
       "connection refused", R"(Transport(Error("connection refused")))"},
      {ConnectorError::communication("bad \"gateway\""), R"(communication error: bad "gateway")",
       std::nullopt, R"(Communication("bad \"gateway\""))"},
      {ConnectorError::invalid_header(), "invalid header value: failed to parse header value",
       "failed to parse header value", R"(InvalidHeader(Error("failed to parse header value")))"},
      {ConnectorError::http(Error("invalid HTTP header name")),
       "http error: invalid HTTP header name", "invalid HTTP header name",
       R"(Http(Error("invalid HTTP header name")))"},
      {ConnectorError::session_expired(), "session expired", std::nullopt, "SessionExpired"},
      {ConnectorError::chunk_download("invalid chunk format"),
       "chunk download error: invalid chunk format", std::nullopt,
       R"(ChunkDownload("invalid chunk format"))"},
      {ConnectorError::io(Error("corrupt deflate stream")), "io error: corrupt deflate stream",
       "corrupt deflate stream", R"(IO(Error("corrupt deflate stream")))"},
      {ConnectorError::json(Error("expected value at line 1 column 1"), "x\n"),
       "json parse error: expected value at line 1 column 1 x\n", std::nullopt,
       R"(Json(Error("expected value at line 1 column 1"), "x\n"))"},
      {ConnectorError::utf8(Utf8Failure("h\xff")),
       "utf-8 error: invalid utf-8 sequence from byte 1", "invalid utf-8 sequence from byte 1",
       "Utf8Error(Utf8Failure { bytes: [104, 255], valid_up_to: 1 })"},
      {ConnectorError::future_join(Error("task 7 panicked")), "future join error: task 7 panicked",
       "task 7 panicked", R"(FutureJoin(Error("task 7 panicked")))"},
      {ConnectorError::concurrency_limiter_closed(Error("semaphore closed")),
       "concurrency limiter closed while acquiring permit to fetch a chunk", "semaphore closed",
       R"(ConcurrencyLimiterClosed(Error("semaphore closed")))"},
      {ConnectorError::decode("value is null"), "decode error: value is null", std::nullopt,
       R"(Decode("value is null"))"},
      {ConnectorError::decryption(Error("bad decrypt")), "decrypt error: bad decrypt",
       "bad decrypt", R"(Decryption(Error("bad decrypt")))"},
      {ConnectorError::der(Error("cannot encode")), "der error: cannot encode", "cannot encode",
       R"(Der(Error("cannot encode")))"},
      {ConnectorError::jwt(Error("cannot sign")), "jwt error: cannot sign", "cannot sign",
       R"(JWT(Error("cannot sign")))"},
      {ConnectorError::url("invalid base url port"), "url error: invalid base url port",
       std::nullopt, R"(Url("invalid base url port"))"},
      {ConnectorError::unsupported_format("the response doesn't contain 'rowset'"),
       "unsupported format: the response doesn't contain 'rowset'", std::nullopt,
       R"(UnsupportedFormat("the response doesn't contain 'rowset'"))"},
      {ConnectorError::no_polling_url_async_query(),
       "async response doesn't contain a URL to poll for results", std::nullopt,
       "NoPollingUrlAsyncQuery"},
      {ConnectorError::timed_out(), "timed out waiting for query results", std::nullopt,
       "TimedOut"},
  };
  // A variant with no case here makes the sizes differ and stops the test before any per-case
  // check runs.
  ASSERT_EQ(cases.size(), ConnectorError::kKinds);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ErrorCase& c = cases[i];
    SCOPED_TRACE(c.debug);
    // The case index doubles as the expected kind, so inserting a case out of order fails this
    // check for it and for every case after it.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);  // the variants' fixed order
    EXPECT_EQ(display_error(c.error), c.message);
    // The fmt formatter must agree with display_error for "{}" and with debug_format_error for
    // "{:?}".
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(debug_format_error(c.error), c.debug);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
    const Error* source = error_source(c.error);
    EXPECT_EQ(source != nullptr, c.source.has_value());
    if (source != nullptr && c.source) {
      EXPECT_EQ(source->message(), *c.source);
    }
    // error_cause must return the very pointer error_source returns, including nullptr for
    // variants with no source.
    EXPECT_EQ(error_cause(c.error), source);
  }
}

TEST(ConnectorError, AlternateDebugPutsEachPayloadOnItsOwnLine) {
  // Alternate debug puts each payload on its own line, indented four spaces and followed by a
  // comma. A variant with no payload stays on one line.
  EXPECT_EQ(debug_format_error(ConnectorError::json(Error("trailing characters"), "{}x"), true),
            "Json(\n    Error(\"trailing characters\"),\n    \"{}x\",\n)");
  EXPECT_EQ(fmt::format("{:#?}", ConnectorError::decode("'x' is not i64")),
            "Decode(\n    \"'x' is not i64\",\n)");
  EXPECT_EQ(fmt::format("{:#?}", ConnectorError::timed_out()), "TimedOut");
}

TEST(ConnectorError, DebugEscapesTextPayloads) {
  EXPECT_EQ(debug_quote("a\"b\\c\nd\te\r\x01\x7f\xc3\xa9"), R"("a\"b\\c\nd\te\r\u{1}\u{7f}é")");
  // An Error that has causes debug-prints its message, then its causes as a bracketed list of
  // quoted strings.
  EXPECT_EQ(debug_format_error(Error("top", {"middle", "root \"cause\""})),
            R"(Error("top", ["middle", "root \"cause\""]))");
}

// The adapter wraps the error with its own context: the chain of causes
// continues with the source's message and its own causes, so a payload's
// message shows twice, while Json and the text variants end the chain.
TEST(ConnectorError, BecomesTheProgramsErrorValueWithItsSourceChain) {
  // The transport error's own message already begins with "HTTP client error: ", so the variant's
  // display repeats that prefix in the first cause.
  const Error transport("HTTP client error: connect failed", {"Connection refused (os error 111)"});
  const Error wrapped =
      ConnectorError::transport(transport).context("Failed to connect to parvane");
  EXPECT_EQ(wrapped.message(), "Failed to connect to parvane");
  // The chain runs: the variant's display, then the source's message, then the source's own
  // causes.
  EXPECT_EQ(wrapped.causes(),
            (std::vector<std::string>{"HTTP client error: HTTP client error: connect failed",
                                      "HTTP client error: connect failed",
                                      "Connection refused (os error 111)"}));

  // Json has no source, so its chain stops at its display. The empty raw text leaves a trailing
  // space after the message.
  const Error json = ConnectorError::json(Error("EOF while parsing a value at line 1 column 0"), "")
                         .context("Failed to execute query");
  EXPECT_EQ(json.causes(), (std::vector<std::string>{
                               "json parse error: EOF while parsing a value at line 1 column 0 "}));
  // A variant with no payload converts to an Error holding only its display text and no causes.
  EXPECT_EQ(ConnectorError::session_expired().to_error(), Error("session expired"));
}

TEST(ConnectorError, Utf8FailureFindsTheFirstInvalidSequence) {
  struct Case {
    std::string bytes;
    std::size_t valid_up_to;
  };
  // valid_up_to counts the bytes before the first invalid sequence. For example, "\xc3\xa9z" is
  // three valid bytes, so the overlong pair after it gives 3.
  for (const Case& c : std::vector<Case>{{"\xff", 0},
                                         {"ab\xc3", 2},               // cut short
                                         {"\xc3\xa9z\xc0\x80", 3},    // overlong
                                         {"x\xed\xa0\x80", 1},        // surrogate
                                         {"\xf4\x90\x80\x80", 0}}) {  // past U+10FFFF
    EXPECT_EQ(Utf8Failure(c.bytes).valid_up_to, c.valid_up_to) << debug_quote(c.bytes);
  }
}

}  // namespace
}  // namespace vorn
