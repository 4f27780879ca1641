/*
 * Runs the loopback telemetry receiver: binds an HTTP server on first use, screens each request
 * head with a per-run random secret, and turns accepted bodies into app events.
 * ensure_receiver_started draws the secret, binds with screen_head as the screen, stores port and
 * secret in OtelState under its lock, then starts a detached thread running receiver_loop.
 * receiver_loop hands each request to serve_one, which inflates gzip, checks UTF-8, mends the JSON
 * text and dispatches by route. Every route except Tool is then answered 200 with an empty JSON
 * object.
 */
#include "receiver.hpp"

#include <sys/random.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <thread>

#include "body.hpp"
#include "bridge.hpp"
#include "hooks.hpp"
#include "otlp.hpp"
#include "platform/core/log.hpp"
#include "platform/core/router.hpp"

namespace vantrel::otel_receiver {

namespace {

constexpr const char* kPlainText = "text/plain; charset=UTF-8";

void default_answer(http::Request& request) { request.respond(200, "application/json", "{}"); }

void emit_all(platform::App& app, const std::vector<Event>& events) {
  for (const auto& e : events) app.events().emit_ordered(e.name, e.payload);
}

// Other codings except identity were already refused by the screen.
bool is_gzip(const http::Request& request) {
  const std::string* coding = request.header("content-encoding");
  return coding && iequals(trim(*coding), "gzip");
}

// A JSON media type, or none given (curl and the bridge always name one).
bool json_content_type(const std::string* value) {
  if (!value) return true;
  std::string_view v = *value;
  // Parameters are dropped first: "application/json; charset=utf-8" and "application/vnd.x+json"
  // pass, "application/x-protobuf" does not.
  v = trim(v.substr(0, v.find(';')));
  if (iequals(v, "application/json")) return true;
  return v.size() > 5 && iequals(v.substr(v.size() - 5), "+json");
}

void serve_one(platform::App& app, http::Request request) {
  const std::string url = request.target;
  const Route route = route_of(url);
  // The body is moved out, but the request stays usable for respond and for the Tool route.
  std::string body = std::move(request.body);
  if (is_gzip(request)) {
    std::string inflated;
    // The inflated size is capped by the route's limit, as the raw body was by the screen.
    switch (gunzip(body, route_body_limit(route), inflated)) {
      case InflateResult::Ok: body = std::move(inflated); break;
      case InflateResult::TooLarge: request.respond(413, kPlainText, "inflated body too large"); return;
      case InflateResult::Bad: request.respond(400, kPlainText, "bad gzip body"); return;
    }
  }
  // Invalid UTF-8 empties the body, so the parsers see no events and the sender still gets 200.
  if (!valid_utf8(body)) body.clear();
  // Unpaired surrogate escapes are legal JSON the parser would refuse;
  // nesting past the depth limit counts as unreadable.
  std::string text = mend_json_text(body).value_or(std::string());
  // Any parse or emit failure is swallowed so the sender still gets the default answer.
  try {
    switch (route) {
      case Route::Metrics: emit_all(app, otlp_metrics_events(text)); break;
      case Route::Logs: emit_all(app, otlp_logs_events(text)); break;
      case Route::Hook:
        if (auto event = hook_event(text)) app.events().emit_ordered(event->name, event->payload);
        break;
      // The Tool route takes the request and answers it itself, so the default answer is skipped.
      case Route::Tool: handle_tool_route(app, std::move(request), body, text); return;
      case Route::Other: break;
    }
  } catch (...) {
    // A route's failure still gets the usual answer below.
  }
  default_answer(request);
}

// The shared_ptr copy keeps the server alive for the thread's lifetime; the loop ends once receive
// returns nullopt.
void receiver_thread(std::shared_ptr<http::Server> server, platform::App* app) {
  try {
    receiver_loop(*server, *app);
  } catch (...) {
  }
  platform::log_line("otel receiver thread exited");
}

}  // namespace

// Plain substring tests anywhere in the target, query included, checked in this order: a target
// holding both "/v1/metrics" and "/hook" is Metrics.
Route route_of(std::string_view url) {
  if (url.find("/v1/metrics") != std::string_view::npos) return Route::Metrics;
  if (url.find("/v1/logs") != std::string_view::npos) return Route::Logs;
  if (url.find("/hook") != std::string_view::npos) return Route::Hook;
  if (url.find("/corvin/tool") != std::string_view::npos) return Route::Tool;
  return Route::Other;
}

size_t route_body_limit(Route route) {
  switch (route) {
    case Route::Metrics:
    case Route::Logs:
    case Route::Hook: return kTelemetryBodyLimit;
    case Route::Tool: return kToolBodyLimit;
    case Route::Other: return kOtherBodyLimit;
  }
  return kOtherBodyLimit;
}

// Checks run in order: browser origin (403), secret (403 or 401), content encoding (415), JSON
// media type (415); only a head passing all gets its route's body limit.
http::Verdict screen_head(platform::App& app, const std::string& run_secret, const http::Request& head) {
  http::Verdict v;
  // Browsers always name the page that sends; our senders (the exporter,
  // curl, the bridge script) never do. Refusing it keeps web pages out.
  if (head.header("origin")) {
    v.status = 403;
    v.body = "forbidden";
    return v;
  }
  const Route route = route_of(head.target);
  if (route == Route::Tool) {
    if (!tool_secret_matches(app, head)) {
      v.status = 403;
      v.body = "forbidden";
      return v;
    }
  } else {
    // Session ids stand in every account's view of argv, and the port in
    // /proc/net/tcp: only the secret tells our own sessions' posts apart.
    const std::string* given = head.header(kReceiverSecretHeader);
    // An empty run secret refuses every non-Tool request; the given value is trimmed and compared
    // in constant time.
    if (run_secret.empty() || !given || !platform::constant_time_equal(std::string(trim(*given)), run_secret)) {
      v.status = 401;
      v.body = "unauthorized";
      return v;
    }
  }
  if (const std::string* coding = head.header("content-encoding")) {
    auto c = trim(*coding);
    // An empty or identity coding passes like gzip.
    if (!c.empty() && !iequals(c, "identity") && !iequals(c, "gzip")) {
      v.status = 415;
      v.body = "unsupported content encoding";
      return v;
    }
  }
  if ((route == Route::Metrics || route == Route::Logs) && !json_content_type(head.header("content-type"))) {
    // Protobuf exports: an error the exporter reports, not a silent loss.
    v.status = 415;
    v.body = "only OTLP/HTTP JSON is accepted";
    return v;
  }
  v.max_body = route_body_limit(route);
  return v;
}

void receiver_loop(http::Server& server, platform::App& app) {
  // Exceptions are swallowed per request, so one bad request cannot end the loop.
  while (auto request = server.receive()) {
    try {
      serve_one(app, std::move(*request));
    } catch (...) {
    }
  }
}

std::string draw_receiver_secret() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is called until all 32 are filled, retrying
  // on EINTR.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::CommandError{"random source unavailable"};
    }
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High nibble first, so byte 0xa5 becomes "a5" and 32 bytes become 64 hex characters.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string receiver_secret(platform::App& app) {
  ensure_receiver_started(app);
  auto& state = app.states().get<OtelState>();
  auto guard = state.lock.lock();
  if (!guard) throw platform::CommandError{kPoisonedLock};
  return state.secret;
}

uint16_t ensure_receiver_started(platform::App& app) {
  auto& state = app.states().get<OtelState>();
  {
    // The lock is released again before the secret is drawn and the server bound.
    auto guard = state.lock.lock();
    if (!guard) throw platform::CommandError{kPoisonedLock};
    if (state.port) return *state.port;
  }
  const std::string secret = draw_receiver_secret();
  std::shared_ptr<http::Server> server;
  try {
    http::Limits limits;
    // The screen captures this run's secret by value, so it checks the right secret even before
    // OtelState is written.
    limits.screen = [&app, secret](const http::Request& head) { return screen_head(app, secret, head); };
    // Port 0 lets the system choose; the chosen port is read back below.
    server = http::Server::bind(kReceiverHost, 0, kReceiverBacklog, std::move(limits));
  } catch (const std::exception& e) {
    // Bind failures become CommandError so callers get an answer instead of a failure.
    throw platform::CommandError{e.what()};
  }
  const uint16_t port = server->port();
  {
    auto guard = state.lock.lock();
    if (!guard) throw platform::CommandError{kPoisonedLock};
    state.port = port;
    state.secret = secret;
  }
  try {
    std::thread(receiver_thread, server, &app).detach();
  } catch (const std::exception& e) {
    // Without its thread nothing would ever answer: leave the receiver unstarted.
    if (auto guard = state.lock.lock()) state.port.reset();
    throw platform::CommandError{e.what()};
  }
  platform::log_line("otel receiver listening on 127.0.0.1:" + std::to_string(port));
  return port;
}

}  // namespace vantrel::otel_receiver
