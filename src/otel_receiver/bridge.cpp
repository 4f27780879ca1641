#include "bridge.hpp"

#include <chrono>
#include <thread>

#include "platform/core/router.hpp"

namespace vantrel::otel_receiver {

std::atomic<int64_t> tool_call_timeout_ms{60000};

namespace {

constexpr const char* kPlainText = "text/plain; charset=UTF-8";

// Waits once; afterwards a send fails, so a late result is reported, not lost.
std::optional<std::string> receive_for(ToolChannel& ch, std::chrono::milliseconds timeout) {
  std::unique_lock lock(ch.mutex);
  ch.cv.wait_for(lock, timeout, [&] { return ch.value.has_value() || ch.sender_gone; });
  ch.receiver_gone = true;
  return std::move(ch.value);
}

// Removes the entry only while it is still this call's own: a newer call may
// have taken the id since.
void forget_call(CorvinBridge& bridge, const std::string& id, const ToolChannel* own) {
  auto guard = bridge.calls_lock.lock();
  if (!guard) return;
  auto it = bridge.pending_calls.find(id);
  if (it != bridge.pending_calls.end() && it->second->channel() == own) bridge.pending_calls.erase(it);
}

void tool_call_waiter(std::shared_ptr<http::Request> request, std::shared_ptr<ToolChannel> channel, std::string id,
                      CorvinBridge* bridge) {
  try {
    auto result = receive_for(*channel, std::chrono::milliseconds(tool_call_timeout_ms.load()));
    forget_call(*bridge, id, channel.get());
    request->respond(200, "application/json", result ? *result : std::string(kTimeoutBody));
  } catch (...) {
    request->respond(200, "application/json", kTimeoutBody);
  }
}

}  // namespace

ToolSender::~ToolSender() {
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->cv.notify_all();
}

bool ToolSender::send(std::string value) {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return false;
    channel_->value = std::move(value);
  }
  channel_->cv.notify_all();
  return true;
}

void arm_bridge(CorvinBridge& bridge, std::string secret) {
  with_lock(bridge.secret_lock, [&] { bridge.armed_secret = std::move(secret); });
}

void deliver_tool_result(CorvinBridge& bridge, const std::string& id, std::string result) {
  auto sender = with_lock(bridge.calls_lock, [&] {
    auto it = bridge.pending_calls.find(id);
    if (it == bridge.pending_calls.end()) throw platform::CommandError{"unknown-call-id"};
    auto taken = std::move(it->second);
    bridge.pending_calls.erase(it);
    return taken;
  });
  if (!sender->send(std::move(result))) throw platform::CommandError{"sending on a closed channel"};
}

bool tool_secret_matches(platform::App& app, const http::Request& request) {
  auto& bridge = app.states().get<CorvinBridge>();
  std::optional<std::string> secret;
  if (auto guard = bridge.secret_lock.lock()) secret = bridge.armed_secret;
  const std::string* given = request.header(kSecretHeader);
  return secret && given && platform::constant_time_equal(*given, *secret);
}

void handle_tool_route(platform::App& app, http::Request&& request, const std::string& body, const std::string& text) {
  auto& bridge = app.states().get<CorvinBridge>();
  // Checked again: the secret may have been re-armed since the head was read.
  if (!tool_secret_matches(app, request)) {
    request.respond(403, kPlainText, "forbidden");
    return;
  }
  json call = json::parse(text, nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("id") || !call["id"].is_string()) {
    request.respond(400, kPlainText, kBadRequestBody);
    return;
  }
  std::string id = call["id"].get<std::string>();

  auto channel = std::make_shared<ToolChannel>();
  bool duplicate = false;
  {
    auto sender = std::make_unique<ToolSender>(channel);
    auto guard = bridge.calls_lock.lock();
    // A poisoned map keeps nothing: the sender drops here and the call times out at once.
    if (guard) {
      // Results are matched by id alone: a second call under the id of one
      // still parked (an earlier brain's, say) would receive that call's
      // result. It is refused; the parked call keeps its own.
      duplicate = !bridge.pending_calls.try_emplace(id, std::move(sender)).second;
    }
  }
  if (duplicate) {
    request.respond(409, kPlainText, kDuplicateCallBody);
    return;
  }
  app.events().emit("corvin:tool-call", json(body));
  auto held = std::make_shared<http::Request>(std::move(request));
  try {
    std::thread(tool_call_waiter, held, channel, id, &bridge).detach();
  } catch (...) {
    // No thread to hold the call: it ends now, as a timed-out one would.
    forget_call(bridge, id, channel.get());
    held->respond(200, "application/json", kTimeoutBody);
  }
}

}  // namespace vantrel::otel_receiver
