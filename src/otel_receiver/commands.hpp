#pragma once
// Receiver and tool-bridge commands (synchronous: they run on the UI thread).
#include <memory>

#include "bridge.hpp"
#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "receiver.hpp"

namespace vantrel::otel_receiver {

json otel_receiver_port(platform::App& app, const platform::Invocation& inv);
json otel_hook_settings_path(platform::App& app, const platform::Invocation& inv);
json corvin_bridge_arm(platform::App& app, const platform::Invocation& inv);
json corvin_tool_result(platform::App& app, const platform::Invocation& inv);

// Registers `OtelState` (no port), then `CorvinBridge` (nothing armed or pending).
void register_states(platform::App& app);

}  // namespace vantrel::otel_receiver
