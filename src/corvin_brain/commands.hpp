#pragma once
// Assistant brain, bridge files, project trust and transcripts (synchronous).
#include <memory>

#include "brain.hpp"
#include "platform/core/app.hpp"
#include "platform/core/json.hpp"

namespace vantrel::corvin_brain {

json corvin_start(platform::App& app, const platform::Invocation& inv);
json corvin_send(platform::App& app, const platform::Invocation& inv);
json corvin_stop(platform::App& app, const platform::Invocation& inv);
json corvin_write_bridge_files(platform::App& app, const platform::Invocation& inv);
json read_claude_session(platform::App& app, const platform::Invocation& inv);
json trust_claude_projects(platform::App& app, const platform::Invocation& inv);

// Registers `CorvinState` (no process).
void register_state(platform::App& app);

}  // namespace vantrel::corvin_brain
