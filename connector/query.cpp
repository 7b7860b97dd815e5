/*
 * Runs one SQL statement on the service and turns the answer into a QueryExecutor. submit_query
 * posts the statement with a fresh request id and the session token. read_answer checks each HTTP
 * status, repairs invalid UTF-8 and parses the JSON. While the code says the query is still
 * running, the first answer's result URL is polled, each time through poll_url's same-origin
 * check, until another code arrives or the deadline passes. build_executor then checks the format,
 * row types, rows and chunk headers, and moves them into the executor with the result's and the
 * session's secrets.
 */
#include "connector/query.hpp"

#include "base/json_writer.hpp"
#include "base/text_case.hpp"
#include "base/utf8.hpp"
#include "connector/redact.hpp"
#include "connector/url.hpp"
#include "connector/uuid.hpp"

namespace vorn::connector {

namespace {

bool in_progress(const std::optional<std::string>& code) {
  // An absent code never counts as in progress.
  return code == QUERY_IN_PROGRESS_CODE || code == QUERY_IN_PROGRESS_ASYNC_CODE;
}

std::string authorization_value(const ParvaneSession& session) {
  // The session token is placed between the quotes as it is.
  return "Parvane Token=\"" + session.session_token + "\"";
}

// The request body: {"sqlText":"..."}, compact.
std::string query_request_body(std::string_view sql) {
  // The size hint leaves room for the statement plus the JSON wrapped around it.
  JsonWriter writer(JsonWriter::Style::Compact, sql.size() + 16);
  writer.begin_object();
  writer.key("sqlText");
  writer.value(sql);
  writer.end_object();
  return std::move(writer).take();
}

// Sends a query request or a poll and reads its answer.
ConnectorResult<ParvaneResponse> read_answer(Transport& transport, HttpRequest request) {
  ConnectorResult<HttpResponse> response = fetch_answer(transport, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // Invalid UTF-8 is replaced lossily before anything reads the body, so the error texts and the
  // parser both get valid text.
  std::string body =
      is_valid_utf8(response->body) ? std::move(response->body) : to_lossy_utf8(response->body);
  // Any status outside 200..299 becomes a Communication error carrying the body, whatever JSON it
  // holds.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ConnectorError::communication(body_for_error(body)));
  }
  Result<ParvaneResponse> parsed = parse_parvane_response(body);
  if (!parsed) return std::unexpected(json_error(parsed.error(), body));
  return std::move(*parsed);
}

// Where a running query's result is fetched. The session token goes with
// every poll, so the URL polled must be on the service itself, whatever
// form the text has: absolute, relative, or scheme-relative ("//host/x",
// "///x", "//user:pass@host/x"), whose host replaces the base's.
ConnectorResult<Url> poll_url(const Url& base, const std::string& result_url) {
  // An absolute URL is used as it stands, and only a text that does not parse alone is joined to
  // base; either way the origin check follows.
  Result<Url> absolute = Url::parse(result_url);
  Result<Url> joined = absolute ? std::move(absolute) : base.join(result_url);
  if (!joined) return std::unexpected(url_error_from_parse(joined.error()));
  if (!joined->same_origin(base)) {
    return std::unexpected(
        ConnectorError::url("the result URL " + body_for_error(url_for_message(joined->text())) +
                            " is not on the service's host; the session token is sent only there"));
  }
  return std::move(*joined);
}

// What a result's chunks are fetched with: their key, their headers and
// the signatures in their URLs' queries.
SecretHold result_secrets(const RawQueryResponse& payload) {
  // Header values are gathered but not their names; chunk URLs add only the signed parts of their
  // queries.
  std::vector<std::string> values;
  if (payload.qrmk) values.push_back(*payload.qrmk);
  if (payload.chunk_headers) {
    for (const auto& [name, value] : *payload.chunk_headers) values.push_back(value);
  }
  if (payload.chunks) {
    for (const RawQueryResponseChunk& chunk : *payload.chunks) {
      std::vector<std::string> signed_query = signed_query_secrets(chunk.url);
      values.insert(values.end(), std::make_move_iterator(signed_query.begin()),
                    std::make_move_iterator(signed_query.end()));
    }
  }
  SecretHold hold;
  hold.add(std::move(values));
  return hold;
}

ConnectorResult<QueryExecutor> build_executor(const ParvaneSession& session,
                                              RawQueryResponse&& payload) {
  // The secrets come from the raw payload, so they are gathered before its fields are moved out
  // below.
  SecretHold secrets = result_secrets(payload);
  secrets.add(session.secrets);
  // An absent format is taken as JSON; any other named format is refused.
  if (payload.query_result_format && *payload.query_result_format != "json") {
    return std::unexpected(
        ConnectorError::unsupported_format(body_for_error(*payload.query_result_format)));
  }
  ConnectorResult<std::vector<RawQueryResponseRowType>> rowtype =
      require_rowtype(std::move(payload.rowtype));
  if (!rowtype) return std::unexpected(std::move(rowtype.error()));
  ConnectorResult<std::vector<RawRow>> rowset = require_rowset(std::move(payload.rowset));
  if (!rowset) return std::unexpected(std::move(rowset.error()));
  // The indices are built from the row types before those are moved into the column types; in the
  // other order they would be read from a moved-from vector.
  auto indices = std::make_shared<const ColumnIndices>(build_column_indices(*rowtype));
  auto types = std::make_shared<const ColumnTypes>(to_column_types(std::move(*rowtype)));

  HttpHeaders chunk_headers;
  if (payload.chunk_headers) {
    // Missing chunk headers leave an empty set; present ones must all be valid.
    ConnectorResult<HttpHeaders> headers = to_header_map(*payload.chunk_headers);
    if (!headers) return std::unexpected(std::move(headers.error()));
    chunk_headers = std::move(*headers);
  }

  QueryExecutor executor;
  executor.transport = session.transport;
  executor.qrmk = payload.qrmk.value_or("");
  executor.chunk_headers = std::move(chunk_headers);
  executor.pending_chunks = Locked<std::vector<RawQueryResponseChunk>>(
      std::move(payload.chunks).value_or(std::vector<RawQueryResponseChunk>{}));
  executor.initial_rows = Locked<std::vector<RawRow>>(std::move(*rowset));
  executor.column_types = std::move(types);
  executor.column_indices = std::move(indices);
  executor.secrets = std::move(secrets);
  return executor;
}

}  // namespace

void add_accept_header(HttpHeaders& headers) {
  // Any Accept header, in any letter case, is removed first, so exactly one is sent.
  std::erase_if(headers,
                [](const HttpHeader& h) { return equals_ignoring_ascii_case(h.name, "accept"); });
  headers.push_back({"Accept", std::string(kAcceptValue)});
}

ConnectorError url_error_from_parse(const Error& error) {
  return ConnectorError::url(error.message());
}

ConnectorResult<HttpHeaders> to_header_map(const std::map<std::string, std::string>& fields) {
  HttpHeaders headers;
  headers.reserve(fields.size());
  // The map is visited in sorted key order, and the first invalid name or value fails the whole
  // conversion. Names are checked as given, then lower-cased.
  for (const auto& [name, value] : fields) {
    if (!is_valid_header_name(name)) {
      return std::unexpected(ConnectorError::http(Error("invalid HTTP header name")));
    }
    std::string lowered = to_lower_ascii(name);
    if (!is_valid_header_value(value)) {
      return std::unexpected(ConnectorError::http(Error("failed to parse header value")));
    }
    headers.push_back({std::move(lowered), value});
  }
  return headers;
}

ConnectorResult<QueryExecutor> submit_query(Runtime& runtime, const ParvaneSession& session,
                                            std::string_view sql) {
  // The session's timeout, or the default, bounds only the polling below, timed from a clock
  // reading taken after the first answer.
  const RuntimeClock::duration deadline = session.timeout
                                              ? RuntimeClock::duration(*session.timeout)
                                              : RuntimeClock::duration(DEFAULT_QUERY_TIMEOUT);

  // Without randomness there is no request id; that fails this statement
  // rather than the whole process.
  Result<std::string> request_id = new_uuid_v4();
  if (!request_id) return std::unexpected(ConnectorError::io(std::move(request_id.error())));

  ConnectorResult<Url> base =
      build_base_url(session.account, session.host, session.protocol, session.port);
  if (!base) return std::unexpected(std::move(base.error()));
  Result<Url> query_url = base->join(kQueryPath);
  if (!query_url) return std::unexpected(url_error_from_parse(query_url.error()));
  // The request id travels as a query parameter of the statement URL.
  query_url->append_query_pair(kRequestIdKey, *request_id);

  const std::string authorization = authorization_value(session);
  HttpRequest request;
  request.method = "POST";
  request.url = query_url->text();
  add_accept_header(request.headers);
  request.headers.push_back({"Authorization", authorization});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = query_request_body(sql);

  ConnectorResult<ParvaneResponse> answer = read_answer(*session.transport, std::move(request));
  if (!answer) return std::unexpected(std::move(answer.error()));

  // An answer still in progress must carry data with a result URL to poll; if either is missing
  // the call fails at once.
  if (in_progress(answer->code)) {
    if (!answer->data) {
      return std::unexpected(
          ConnectorError::json(Error("missing data field in async query response"), ""));
    }
    if (!answer->data->get_result_url) {
      return std::unexpected(ConnectorError::no_polling_url_async_query());
    }
    // The first answer's URL serves every poll, whatever later answers say.
    const std::string result_url = *answer->data->get_result_url;
    RuntimeClock& clock = runtime.clock();
    const RuntimeClock::time_point start = clock.now();
    while (true) {
      const RuntimeClock::time_point now = clock.now();
      // A clock reading earlier than start counts as zero elapsed time rather than a negative one.
      const RuntimeClock::duration elapsed =
          now > start ? now - start : RuntimeClock::duration::zero();
      if (elapsed >= deadline) return std::unexpected(ConnectorError::timed_out());
      // Each poll, the first included, is preceded by one interval of sleep.
      runtime.sleep(RESULT_POLL_INTERVAL);

      ConnectorResult<Url> url = poll_url(*base, result_url);
      if (!url) return std::unexpected(std::move(url.error()));
      HttpRequest poll;
      poll.method = "GET";
      poll.url = url->text();
      add_accept_header(poll.headers);
      poll.headers.push_back({"Authorization", authorization});
      ConnectorResult<ParvaneResponse> polled = read_answer(*session.transport, std::move(poll));
      if (!polled) return std::unexpected(std::move(polled.error()));
      // Only an answer that is no longer in progress replaces the first; an error from any poll
      // ends the call.
      if (in_progress(polled->code)) continue;
      answer = std::move(polled);
      break;
    }
  }

  // The expiry code is checked before the success flag, so it gets its own error kind.
  if (answer->code == SESSION_EXPIRED_CODE) {
    return std::unexpected(ConnectorError::session_expired());
  }
  // An unsuccessful answer reports the service's message, or the empty text when the service gave
  // none.
  if (!answer->success) {
    return std::unexpected(
        ConnectorError::communication(body_for_error(answer->message.value_or(""))));
  }
  if (!answer->data) {
    return std::unexpected(ConnectorError::json(Error("missing data field in query response"), ""));
  }
  return build_executor(session, std::move(*answer->data));
}

}  // namespace vorn::connector
