/*
 * Parses OTLP/HTTP JSON bodies into named events with ordered payloads; a body that is not JSON
 * yields no events instead of an error, because parsing runs with exceptions off and the discarded
 * result is checked. The metrics path walks resourceMetrics, scopeMetrics and metrics, keeps two
 * metric names, and folds their sum data points into one Usage record per (session, model) before
 * emitting. The logs path walks the log records twice, so every turn event comes before every tool
 * event. Both paths share the attribute lookups, and numbers pass through saturate_i64 or
 * finite_or_zero so payload fields stay finite JSON numbers.
 */
#include "otlp.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace vantrel::otel_receiver {

namespace {

// Does nothing when `object` is not an object or `key` is missing or not an array, so a malformed
// level of nesting skips that branch instead of throwing.
template <class Fn>
void for_each_in(const json& object, const char* key, Fn&& fn) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return;
  for (const auto& item : *it) fn(item);
}

// Returns a static null when the member is absent, so callers can chain member(member(...)) and
// test the type without null checks; the reference outlives every call.
const json& member(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Optional sign, digits with an optional fraction, optional exponent; or the
// words inf, infinity and nan in any letter case. No blanks anywhere.
std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  // The sign is removed first because std::from_chars accepts '-' but not '+'; the sign is put
  // back at the end, so "-0" gives -0.0, while "-nan" still gives a plain quiet NaN.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // `digits` counts integer and fraction digits together, so "5." and ".5" pass but "." and "" are
  // refused.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent needs at least one digit: "1e" and "1e+" are refused.
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as a blank or "1x", refuses the whole text.
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // On out-of-range, from_chars leaves `value` unchanged, so the result is rebuilt from the
  // decimal magnitude and the exponent.
  if (ec == std::errc::result_out_of_range) {
    // Past the range: infinite when the magnitude is large, else zero.
    size_t e = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = body.substr(e + 1);
      bool neg = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      // The exponent is capped at 1e9 so a very long exponent string cannot overflow long long.
      for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1000000000);
      if (neg) exponent = -exponent;
    }
    size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    size_t first = mantissa.find_first_of("123456789");
    // Position of the first nonzero digit relative to the point: for "1e400", magnitude 1 + 400 >
    // 0 gives infinity; for "0.001e-400", first=4 and point=1 give -3, and -3 - 400 gives 0.
    long long magnitude = first < point ? (long long)(point - first) : -(long long)(first - point);
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// A number field of an event must stay a JSON number.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// A missing or unreadable attribute gives 0, never null.
int64_t int_attribute(const json& attrs, std::string_view key) {
  auto v = otlp_number_attribute(attrs, key);
  return v ? saturate_i64(*v) : 0;
}

ordered_json string_or_null(const json& attrs, std::string_view key) {
  auto v = otlp_string_attribute(attrs, key);
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Counts are summed in floating point and saturated once at the end.
struct Usage {
  std::string session;
  std::optional<std::string> model;
  // Held as doubles so sums of many large counts cannot wrap; they are saturated only when the
  // event is built.
  double cost = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

}  // namespace

int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // 9223372036854775808.0 is 2^63, exactly representable; INT64_MAX is not, so anything at or
  // above 2^63 must be clamped before the cast.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The first entry whose key matches wins; entries with a non-string key are skipped.
const json* find_otlp_attribute(const json& attributes, std::string_view key) {
  if (!attributes.is_array()) return nullptr;
  for (const auto& item : attributes) {
    const json& k = member(item, "key");
    if (k.is_string() && k.get_ref<const std::string&>() == key) {
      const json& value = member(item, "value");
      // A matching entry with no "value" member gives nullptr, while an explicit "value": null
      // gives a pointer to that null.
      return value.is_null() && !item.contains("value") ? nullptr : &value;
    }
  }
  return nullptr;
}

// Only stringValue counts; an intValue or doubleValue under the same key gives nullopt.
std::optional<std::string> otlp_string_attribute(const json& attributes, std::string_view key) {
  const json* value = find_otlp_attribute(attributes, key);
  if (!value) return std::nullopt;
  const json& s = member(*value, "stringValue");
  if (!s.is_string()) return std::nullopt;
  return s.get<std::string>();
}

std::optional<double> otlp_number_value(const json& value) {
  if (value.is_number()) return value.get<double>();
  // Text goes through parse_decimal because OTLP JSON carries 64-bit integers as decimal strings.
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Tried in order intValue, doubleValue, stringValue; intValue may be a number or text, but a
// doubleValue given as text gives nullopt.
std::optional<double> otlp_number_attribute(const json& attributes, std::string_view key) {
  const json* value = find_otlp_attribute(attributes, key);
  if (!value || !value->is_object()) return std::nullopt;
  if (auto it = value->find("intValue"); it != value->end()) return otlp_number_value(*it);
  if (auto it = value->find("doubleValue"); it != value->end()) {
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
  }
  const json& s = member(*value, "stringValue");
  if (s.is_string()) return parse_decimal(s.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<Event> otlp_metrics_events(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return {};

  std::vector<Usage> records;  // first-seen order, so the events come out stable
  // Linear search keyed on session and model, where a missing model is its own key distinct from
  // any string; an unseen pair is appended and returned.
  auto record = [&](const std::string& session, const std::optional<std::string>& model) -> Usage& {
    for (auto& r : records)
      if (r.session == session && r.model == model) return r;
    records.push_back({session, model});
    return records.back();
  };

  for_each_in(doc, "resourceMetrics", [&](const json& rm) {
    for_each_in(rm, "scopeMetrics", [&](const json& sm) {
      for_each_in(sm, "metrics", [&](const json& metric) {
        const json& name = member(metric, "name");
        if (!name.is_string()) return;
        const auto& n = name.get_ref<const std::string&>();
        bool cost = n == "claude_code.cost.usage";
        // Every other metric name is skipped.
        if (!cost && n != "claude_code.token.usage") return;
        // Only data points under "sum" are read.
        for_each_in(member(metric, "sum"), "dataPoints", [&](const json& point) {
          const json& attrs = member(point, "attributes");
          auto session = otlp_string_attribute(attrs, "session.id");
          // Points without a session id are dropped before any record is made.
          if (!session) return;
          auto model = otlp_string_attribute(attrs, "model");
          // asDouble when it is a number, else asInt as number or text, else 0.
          double value = 0;
          const json& as_double = member(point, "asDouble");
          if (as_double.is_number()) {
            value = as_double.get<double>();
          } else if (auto v = otlp_number_value(member(point, "asInt"))) {
            value = *v;
          }
          // The record is made before the type is checked, so a token point with no or unknown
          // type still yields an event, with zero counts.
          Usage& r = record(*session, model);
          if (cost) {
            r.cost += finite_or_zero(value);
            return;
          }
          auto type = otlp_string_attribute(attrs, "type");
          if (!type) return;
          // Each point is truncated as it would have been alone, then added.
          double count = double(saturate_i64(value));
          if (*type == "input") r.input += count;
          else if (*type == "output") r.output += count;
          else if (*type == "cacheRead") r.cache_read += count;
          else if (*type == "cacheCreation") r.cache_creation += count;
        });
      });
    });
  });

  std::vector<Event> events;
  for (const auto& r : records) {
    ordered_json p = ordered_json::object();
    p["sessionId"] = r.session;
    p["model"] = r.model ? ordered_json(*r.model) : ordered_json(nullptr);
    p["tokensInput"] = saturate_i64(r.input);
    p["tokensOutput"] = saturate_i64(r.output);
    p["cacheRead"] = saturate_i64(r.cache_read);
    p["cacheCreation"] = saturate_i64(r.cache_creation);
    // Cost is summed unsaturated, so only this final check keeps it finite.
    p["costUsd"] = finite_or_zero(r.cost);
    events.push_back({"otel:usage", std::move(p)});
  }
  return events;
}

std::vector<Event> otlp_logs_events(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return {};
  // Walks resourceLogs, scopeLogs and logRecords; called once per pass.
  auto for_each_record = [&](auto&& fn) {
    for_each_in(doc, "resourceLogs", [&](const json& rl) {
      for_each_in(rl, "scopeLogs", [&](const json& sl) { for_each_in(sl, "logRecords", fn); });
    });
  };

  std::vector<Event> events;
  for_each_record([&](const json& rec) {
    const json& attrs = member(rec, "attributes");
    auto name = otlp_string_attribute(attrs, "event.name");
    if (!name) {
      // With no event.name attribute the name comes from the body text with every leading
      // "claude_code." removed: "claude_code.user_prompt" becomes "user_prompt".
      const json& text = member(member(rec, "body"), "stringValue");
      if (!text.is_string()) return;
      std::string_view s = text.get_ref<const std::string&>();
      while (s.substr(0, 12) == "claude_code.") s.remove_prefix(12);
      name = std::string(s);
    }
    auto session = otlp_string_attribute(attrs, "session.id");
    auto prompt = otlp_string_attribute(attrs, "prompt.id");
    if (!session || !prompt) return;
    auto seq_value = otlp_number_attribute(attrs, "event.sequence");
    // Null when event.sequence is absent or unreadable.
    ordered_json seq = seq_value ? ordered_json(saturate_i64(*seq_value)) : ordered_json(nullptr);
    ordered_json p = ordered_json::object();
    p["sessionId"] = *session;
    p["promptId"] = *prompt;
    // Both branches set the same keys in the same order, so every turn payload has one shape.
    if (*name == "api_request") {
      auto cost = otlp_number_attribute(attrs, "cost_usd");
      p["requestId"] = string_or_null(attrs, "request_id");
      p["model"] = string_or_null(attrs, "model");
      p["tokensInput"] = int_attribute(attrs, "input_tokens");
      p["tokensOutput"] = int_attribute(attrs, "output_tokens");
      p["cacheRead"] = int_attribute(attrs, "cache_read_tokens");
      p["cacheCreation"] = int_attribute(attrs, "cache_creation_tokens");
      p["costUsd"] = cost ? finite_or_zero(*cost) : 0.0;
      p["durationMs"] = int_attribute(attrs, "duration_ms");
      p["userText"] = nullptr;
      p["isUserPrompt"] = false;
      p["seq"] = seq;
      p["querySource"] = string_or_null(attrs, "query_source");
      p["commandName"] = nullptr;
    } else if (*name == "user_prompt") {
      p["requestId"] = nullptr;
      p["model"] = nullptr;
      p["tokensInput"] = 0;
      p["tokensOutput"] = 0;
      p["cacheRead"] = 0;
      p["cacheCreation"] = 0;
      p["costUsd"] = 0.0;
      p["durationMs"] = 0;
      p["userText"] = string_or_null(attrs, "prompt");
      p["isUserPrompt"] = true;
      p["seq"] = seq;
      p["querySource"] = nullptr;
      p["commandName"] = string_or_null(attrs, "command_name");
    } else {
      // Records with any other name give no turn event.
      return;
    }
    events.push_back({"otel:turn", std::move(p)});
  });

  // Second pass: only the event.name attribute counts here, with no body fallback, and only
  // AskUserQuestion tool records are kept.
  for_each_record([&](const json& rec) {
    const json& attrs = member(rec, "attributes");
    auto name = otlp_string_attribute(attrs, "event.name");
    if (!name || (*name != "tool_result" && *name != "tool_decision")) return;
    auto tool = otlp_string_attribute(attrs, "tool_name");
    if (!tool || *tool != "AskUserQuestion") return;
    auto session = otlp_string_attribute(attrs, "session.id");
    auto prompt = otlp_string_attribute(attrs, "prompt.id");
    auto tool_use = otlp_string_attribute(attrs, "tool_use_id");
    if (!session || !prompt || !tool_use) return;
    ordered_json p = ordered_json::object();
    p["sessionId"] = *session;
    p["promptId"] = *prompt;
    // Unlike a turn's seq, a missing sequence gives 0 here, not null.
    p["seq"] = int_attribute(attrs, "event.sequence");
    p["toolUseId"] = *tool_use;
    p["kind"] = *name == "tool_result" ? "result" : "decision";
    events.push_back({"otel:tool", std::move(p)});
  });
  return events;
}

}  // namespace vantrel::otel_receiver
