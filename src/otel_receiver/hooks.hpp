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
// The secret's header line for curl ("-H @file"), beside the settings file.
inline constexpr const char* kHookHeaderFile = "vantrel-otel-hook-header";

// The text of the header file: the receiver's secret header, one line.
std::string hook_header_text(const std::string& secret);
// Posts the hook input with the header read from `header_file`, so the
// secret never stands in a command line.
std::string hook_command(uint16_t port, const std::string& header_file);
// Compact one-line JSON: Stop, SessionEnd, Notification and PostToolUse
// (AskUserQuestion) hooks, then "env" with the telemetry variables.
std::string hook_settings_text(uint16_t port, const std::string& header_file, const std::string& secret);
// The telemetry variables of a traced terminal, per-signal ones included,
// with the secret as the exporters' header.
ordered_json telemetry_env(uint16_t port, const std::string& secret);

// Option labels of the question in a hook's "tool_input".
std::vector<std::string> question_options(const ordered_json& tool_input);
// The user's answer in a hook's "tool_response" (null pointer: there is none).
std::optional<std::string> question_answer(const ordered_json* tool_response);

// At most one event per hook post.
std::optional<Event> hook_event(std::string_view body);

}  // namespace vantrel::otel_receiver
