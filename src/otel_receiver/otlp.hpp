#pragma once
// Claude Code's OTLP/HTTP JSON exports, read into the program's "otel:" events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.hpp"

namespace vantrel::otel_receiver {

// Payload keys stay in the order they were set: the page sees that order.
struct Event {
  std::string name;
  ordered_json payload;
};

// Attribute lists: [{"key": text, "value": {"stringValue"|"intValue"|"doubleValue": ...}}].
const json* find_otlp_attribute(const json& attributes, std::string_view key);
std::optional<std::string> otlp_string_attribute(const json& attributes, std::string_view key);
std::optional<double> otlp_number_attribute(const json& attributes, std::string_view key);
// A JSON number, or a text holding a decimal number (inf and nan words included).
std::optional<double> otlp_number_value(const json& value);
// Not-a-number gives 0, values past the range the nearest limit, others truncate.
int64_t saturate_i64(double value);

// One "otel:usage" per (session, model) of the export; the points of one
// (session, model, type) are summed (the exporter sends deltas, several
// points per type when they carry other attributes).
std::vector<Event> otlp_metrics_events(std::string_view body);
// Every "otel:turn" of the export in record order, then every "otel:tool".
std::vector<Event> otlp_logs_events(std::string_view body);

}  // namespace vantrel::otel_receiver
