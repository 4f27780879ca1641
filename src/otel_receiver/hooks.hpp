#pragma once
// Claude Code hooks: the settings file that makes Claude Code post hook inputs
// to the receiver, and those posts read into "otel:" events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "otlp.hpp"

namespace vantrel::otel_receiver {

inline constexpr const char* kHookSettingsFile = "vantrel-otel-hook.json";

std::string hook_command(uint16_t port);
// Compact one-line JSON: Stop, SessionEnd, Notification and PostToolUse
// (AskUserQuestion) hooks, then "env" with the telemetry variables.
std::string hook_settings_text(uint16_t port);
// The telemetry variables of a traced terminal, per-signal ones included.
ordered_json telemetry_env(uint16_t port);

// Option labels of the question in a hook's "tool_input".
std::vector<std::string> question_options(const ordered_json& tool_input);
// The user's answer in a hook's "tool_response" (null pointer: there is none).
std::optional<std::string> question_answer(const ordered_json* tool_response);

// At most one event per hook post.
std::optional<Event> hook_event(std::string_view body);

}  // namespace vantrel::otel_receiver
