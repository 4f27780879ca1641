#pragma once
// The loopback receiver: started on first need, then serving for the life of
// the program on one thread, one request at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_server.hpp"
#include "platform/core/app.hpp"
#include "poison_lock.hpp"

namespace vantrel::otel_receiver {

inline constexpr const char* kReceiverHost = "127.0.0.1";
inline constexpr int kReceiverBacklog = 128;

// Every post but a tool call (which has the bridge's own secret) must carry
// this run's secret in this header: any local account can reach the port.
inline constexpr const char* kReceiverSecretHeader = "x-vantrel-receiver-secret";

// The receiver's port: none until it first starts, then kept for good, with
// the secret drawn for it.
struct OtelState {
  PoisonMutex lock;
  std::optional<uint16_t> port;
  std::string secret;
};

// 32 bytes of the system's random source as 64 lower-case hex digits.
// Throws platform::CommandError when the source fails.
std::string draw_receiver_secret();

// The run's secret, starting the receiver the first time (as below).
std::string receiver_secret(platform::App& app);

// The port, starting the receiver the first time. Called only from the
// synchronous commands on the UI thread, so two starts never overlap.
// Throws platform::CommandError with the failure's text.
uint16_t ensure_receiver_started(platform::App& app);

enum class Route { Metrics, Logs, Hook, Tool, Other };
// The first route whose text the URL contains.
Route route_of(std::string_view url);

// Real exports and hook posts are kilobytes; these bound what one post may
// cost, gzip bodies after inflating included.
inline constexpr size_t kTelemetryBodyLimit = 4 * 1024 * 1024;
inline constexpr size_t kToolBodyLimit = 1024 * 1024;
inline constexpr size_t kOtherBodyLimit = 64 * 1024;
size_t route_body_limit(Route route);

// Decides on a request's head, before any of its body is read: web pages,
// posts without the run's secret, tool calls without the bridge's and
// unreadable codings are refused there.
http::Verdict screen_head(platform::App& app, const std::string& run_secret, const http::Request& head);

// Serves until the server stops receiving.
void receiver_loop(http::Server& server, platform::App& app);

}  // namespace vantrel::otel_receiver
