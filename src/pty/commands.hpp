#pragma once
// Terminal session commands (asynchronous: they run on task-runtime workers).
#include "platform/core/app.hpp"
#include "platform/core/json.hpp"
#include "session.hpp"

namespace vantrel::pty {

// Each reads its own arguments from `inv` and answers a JSON value, or
// throws platform::CommandError with the failure text.
json spawn(platform::App& app, const platform::Invocation& inv);
json start_reader(platform::App& app, const platform::Invocation& inv);
// Queues the input in order and answers once the terminal took it or it is
// queued behind earlier input; never waits for a program to read.
json write(platform::App& app, const platform::Invocation& inv);
json resize(platform::App& app, const platform::Invocation& inv);
json kill(platform::App& app, const platform::Invocation& inv);

// Registers `PtyMap` (empty) with the host.
void register_state(platform::App& app);

// Text form of a random version-4 UUID.
std::string new_terminal_id();

}  // namespace vantrel::pty
