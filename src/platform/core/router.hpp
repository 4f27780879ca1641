#pragma once
// The command road: one message from the page, routed by name.
#include <string>

#include "app.hpp"

namespace vantrel::platform {

// Sends a settle script for a page call back through the event FIFO, so
// answers and events share one order.
Responder page_responder(App& app, ScriptSink& sink, uint64_t callback_id);

// One raw message from the page's message handler. `page_uri` is the main
// frame's current address. Malformed messages and wrong keys are dropped.
void route_page_message(App& app, ScriptSink& sink, const std::string& invoke_key, const std::string& message,
                        const std::string& page_uri);

// Routing of an already-parsed call (also used by tests).
void route_call(App& app, Invocation& inv);

bool is_own_origin(const std::string& uri);

// Constant-time comparison for secrets and keys.
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace vantrel::platform
