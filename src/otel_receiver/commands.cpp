#include "commands.hpp"

namespace vantrel::otel_receiver {

struct OtelState {};
struct CorvinBridge {};
void register_states(platform::App& app) {
  app.states().manage(std::make_shared<OtelState>());
  app.states().manage(std::make_shared<CorvinBridge>());
}

namespace {
[[noreturn]] void not_yet(const platform::Invocation& inv) {
  throw platform::CommandError{inv.name + " is not available yet"};
}
}  // namespace

json otel_receiver_port(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json otel_hook_settings_path(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json corvin_bridge_arm(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json corvin_tool_result(platform::App&, const platform::Invocation& inv) { not_yet(inv); }

}  // namespace vantrel::otel_receiver
