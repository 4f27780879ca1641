#pragma once
// The assistant's tool bridge: the bridge script posts each tool call to
// "/corvin/tool"; the call is parked until the page answers it with
// `corvin_tool_result` or the wait runs out.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http_server.hpp"
#include "platform/core/app.hpp"
#include "poison_lock.hpp"

namespace vantrel::otel_receiver {

inline constexpr const char* kSecretHeader = "x-vantrel-secret";
inline constexpr const char* kTimeoutBody = R"({"error":"timeout"})";
inline constexpr const char* kBadRequestBody = R"({"error":"bad-request"})";
inline constexpr const char* kDuplicateCallBody = R"({"error":"duplicate-call-id"})";

// One result text from `corvin_tool_result` to the thread holding the call.
struct ToolChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The sending end; dropping it tells the waiter that no result will come.
class ToolSender {
 public:
  explicit ToolSender(std::shared_ptr<ToolChannel> channel) : channel_(std::move(channel)) {}
  ~ToolSender();
  ToolSender(const ToolSender&) = delete;
  ToolSender& operator=(const ToolSender&) = delete;
  // False when the waiter has already given up.
  bool send(std::string value);
  const ToolChannel* channel() const { return channel_.get(); }

 private:
  std::shared_ptr<ToolChannel> channel_;
};

// Two locks, never held together.
struct CorvinBridge {
  PoisonMutex secret_lock;
  std::optional<std::string> armed_secret;
  PoisonMutex calls_lock;
  std::map<std::string, std::unique_ptr<ToolSender>> pending_calls;
};

// The longest a parked call waits for its result (60 s); tests shorten it.
extern std::atomic<int64_t> tool_call_timeout_ms;

// Replaces the armed secret. Throws platform::CommandError on a poisoned lock.
void arm_bridge(CorvinBridge& bridge, std::string secret);
// Hands `result` to the waiter of `id`. Throws platform::CommandError with
// "unknown-call-id" or "sending on a closed channel".
void deliver_tool_result(CorvinBridge& bridge, const std::string& id, std::string result);

// Whether the request carries the armed secret (no secret armed: never).
bool tool_secret_matches(platform::App& app, const http::Request& request);

// The route: 403, 400, 409 for the id of a call still parked, or parks the
// request on a waiter thread of its own.
// `body` is the posted text (passed on unchanged), `text` the same made
// safe to parse.
void handle_tool_route(platform::App& app, http::Request&& request, const std::string& body, const std::string& text);

}  // namespace vantrel::otel_receiver
