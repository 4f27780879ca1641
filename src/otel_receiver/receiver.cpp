#include "receiver.hpp"

#include <exception>
#include <memory>
#include <thread>

#include "bridge.hpp"
#include "hooks.hpp"
#include "otlp.hpp"
#include "platform/core/log.hpp"

namespace vantrel::otel_receiver {

namespace {

void default_answer(http::Request& request) { request.respond(200, "application/json", "{}"); }

void emit_all(platform::App& app, const std::vector<Event>& events) {
  for (const auto& e : events) app.events().emit(e.name, e.payload);
}

void serve_one(platform::App& app, http::Request request) {
  // Browsers always name the page that sends; our senders (the exporter,
  // curl, the bridge script) never do. Refusing it keeps web pages out.
  if (request.header("origin")) {
    request.respond(403, "text/plain; charset=UTF-8", "forbidden");
    return;
  }
  const std::string url = request.target;
  std::string body = valid_utf8(request.body) ? std::move(request.body) : std::string();
  try {
    if (url.find("/v1/metrics") != std::string::npos) {
      emit_all(app, otlp_metrics_events(body));
    } else if (url.find("/v1/logs") != std::string::npos) {
      emit_all(app, otlp_logs_events(body));
    } else if (url.find("/hook") != std::string::npos) {
      if (auto event = hook_event(body)) app.events().emit(event->name, event->payload);
    } else if (url.find("/corvin/tool") != std::string::npos) {
      handle_tool_route(app, std::move(request), body);
      return;
    }
  } catch (...) {
    // A route's failure still gets the usual answer below.
  }
  default_answer(request);
}

void receiver_thread(std::shared_ptr<http::Server> server, platform::App* app) {
  try {
    receiver_loop(*server, *app);
  } catch (...) {
  }
  platform::log_line("otel receiver thread exited");
}

}  // namespace

void receiver_loop(http::Server& server, platform::App& app) {
  while (auto request = server.receive()) {
    try {
      serve_one(app, std::move(*request));
    } catch (...) {
    }
  }
}

uint16_t ensure_receiver_started(platform::App& app) {
  auto& state = app.states().get<OtelState>();
  {
    auto guard = state.lock.lock();
    if (!guard) throw platform::CommandError{kPoisonedLock};
    if (state.port) return *state.port;
  }
  std::shared_ptr<http::Server> server;
  try {
    server = http::Server::bind(kReceiverHost, 0, kReceiverBacklog);
  } catch (const std::exception& e) {
    throw platform::CommandError{e.what()};
  }
  const uint16_t port = server->port();
  {
    auto guard = state.lock.lock();
    if (!guard) throw platform::CommandError{kPoisonedLock};
    state.port = port;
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
