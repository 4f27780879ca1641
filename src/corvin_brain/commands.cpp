#include "commands.hpp"

namespace vantrel::corvin_brain {

struct CorvinState {};
void register_state(platform::App& app) { app.states().manage(std::make_shared<CorvinState>()); }

namespace {
[[noreturn]] void not_yet(const platform::Invocation& inv) {
  throw platform::CommandError{inv.name + " is not available yet"};
}
}  // namespace

json corvin_start(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json corvin_send(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json corvin_stop(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json corvin_write_bridge_files(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json read_claude_session(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json trust_claude_projects(platform::App&, const platform::Invocation& inv) { not_yet(inv); }

}  // namespace vantrel::corvin_brain
