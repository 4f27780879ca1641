#pragma once
// The command road: one message from the page, routed by name.
#include <string>

#include "app.hpp"

namespace vantrel::platform {

// Messages from the page carry a header line, then the arguments' JSON:
//   {"key":"…","gen":"…","id":N,"cmd":"…"}\n{…arguments…}
// or several calls made together, each a header line and an arguments line:
//   {"key":"…","batch":N}\n{"gen":"…","id":N,"cmd":"…"}\n{…}\n…
// The arguments are refused above this size (before parsing) and nested
// deeper than this (while parsing).
inline constexpr size_t kMaxMessageBytes = 64u << 20;
inline constexpr int kMaxJsonDepth = 512;

// Answers a page call through the page sink, so answers and events share
// one order per thread. `document` is the calling document's token.
Responder page_responder(PageSink& sink, const std::string& document, uint64_t callback_id);

// One raw message from the page's message handler. `page_uri` is the main
// frame's current address. Messages without the key are dropped unanswered;
// arguments that are too large, too deep or malformed are refused.
void route_page_message(App& app, PageSink& sink, const std::string& invoke_key, const std::string& message,
                        const std::string& page_uri);

// Parses the JSON text of a call's arguments: refuses nesting deeper than
// `max_depth` and a key given twice in one object. Throws CommandError with
// the road's argument rejection for `command`.
json parse_call_args(const std::string& command, std::string_view text, int max_depth = kMaxJsonDepth);

// Routing of an already-parsed call (also used by tests).
void route_call(App& app, Invocation& inv);

bool is_own_origin(const std::string& uri);

// Constant-time comparison for secrets and keys.
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace vantrel::platform
