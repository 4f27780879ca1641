#pragma once
// The loopback receiver: started on first need, then serving for the life of
// the program on one thread, one request at a time.
#include <cstdint>
#include <optional>

#include "http_server.hpp"
#include "platform/core/app.hpp"
#include "poison_lock.hpp"

namespace vantrel::otel_receiver {

inline constexpr const char* kReceiverHost = "127.0.0.1";
inline constexpr int kReceiverBacklog = 128;

// The receiver's port: none until it first starts, then kept for good.
struct OtelState {
  PoisonMutex lock;
  std::optional<uint16_t> port;
};

// The port, starting the receiver the first time. Called only from the
// synchronous commands on the UI thread, so two starts never overlap.
// Throws platform::CommandError with the failure's text.
uint16_t ensure_receiver_started(platform::App& app);

// Serves until the server stops receiving.
void receiver_loop(http::Server& server, platform::App& app);

}  // namespace vantrel::otel_receiver
