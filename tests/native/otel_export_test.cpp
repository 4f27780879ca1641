// OTLP/HTTP JSON exports read into "otel:usage", "otel:turn" and "otel:tool".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "otel_receiver/otlp.hpp"

namespace {

using vantrel::json;
using vantrel::ordered_json;
using namespace vantrel::otel_receiver;

// Reads a fixture under the source tree's tests/fixtures/otel folder into one string. A missing
// file gives an empty string, because nothing is read from the unopened stream, so a test then
// sees an unusable body instead of an exception.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/otel/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// This is the value expected where a count is too large for int64 and is clamped, as cacheCreation
// is in the logs fixture.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Each JSON value goes through otlp_number_value, and a case with nullopt expects no reading. Text
// is read strictly: surrounding blanks, hex, a bare exponent or a lone dot give nothing. A leading
// plus, a leading or trailing dot, spelled-out infinities and out-of-range exponents do read, so
// 1e400 becomes infinity and 1e-400 becomes zero. Booleans, null and arrays are never numbers.
TEST(OtlpNumbers, TextAndJsonNumbersReadLikeDecimalNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    json value;
    std::optional<double> expected;
  } cases[] = {
      {5, 5.0},           {-2.5, -2.5},        {"1234", 1234.0},    {"12.5e1", 125.0}, {"+3", 3.0},
      {".5", 0.5},        {"5.", 5.0},         {"-inf", -inf},      {"Infinity", inf}, {"1e400", inf},
      {"1e-400", 0.0},    {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"0x10", std::nullopt},
      {"1e", std::nullopt}, {".", std::nullopt}, {"nan(1)", std::nullopt}, {true, std::nullopt},
      {nullptr, std::nullopt}, {json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = otlp_number_value(c.value);
    // Presence is asserted first, so *c.expected below is only dereferenced when both sides hold a
    // value. The dump names the input that failed.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value.dump();
    if (got) EXPECT_EQ(*got, *c.expected) << c.value.dump();
  }
  // NaN is checked apart from the table because NaN never compares equal to itself, so EXPECT_EQ
  // could not pass for it. "nan(1)" in the table still gives nothing.
  auto nan = otlp_number_value("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// Truncation is toward zero, so 12.9 becomes 12 and -12.9 becomes -12. Magnitudes beyond int64
// clamp to its ends, and NaN maps to 0.
TEST(OtlpNumbers, SaturatingConversion) {
  EXPECT_EQ(saturate_i64(std::nan("")), 0);
  EXPECT_EQ(saturate_i64(1e30), kMax);
  EXPECT_EQ(saturate_i64(-1e30), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturate_i64(12.9), 12);
  EXPECT_EQ(saturate_i64(-12.9), -12);
}

// Attributes form an OTLP key/value list. A lookup takes the first entry whose key matches, so the
// duplicate "a" yields "first". Entries with a non-text key, or that are not objects at all, are
// passed over without failing the lookup.
TEST(OtlpAttributes, FirstMatchingKeyAndValueKindPrecedence) {
  json attrs = json::parse(R"([
    {"key":"a","value":{"stringValue":"first"}},
    {"key":"a","value":{"stringValue":"second"}},
    {"key":"int-over-double","value":{"intValue":"7","doubleValue":3}},
    {"key":"bad-int","value":{"intValue":"x","doubleValue":3}},
    {"key":"double-as-text","value":{"doubleValue":"3"}},
    {"key":"text-number","value":{"stringValue":"2.5"}},
    {"key":"number-as-string-attr","value":{"intValue":"9"}},
    {"key":5,"value":{"stringValue":"not a text key"}},
    "junk"
  ])");
  EXPECT_EQ(otlp_string_attribute(attrs, "a"), "first");
  // When a value holds both intValue and doubleValue, intValue wins, giving 7 rather than 3.
  EXPECT_EQ(otlp_number_attribute(attrs, "int-over-double"), 7.0);
  EXPECT_EQ(otlp_number_attribute(attrs, "bad-int"), std::nullopt);  // no fall-back past intValue
  // A doubleValue written as text is not read. intValue, in contrast, is read from text, since
  // OTLP JSON carries 64-bit integers as strings.
  EXPECT_EQ(otlp_number_attribute(attrs, "double-as-text"), std::nullopt);
  // The number lookup also accepts a stringValue that holds a decimal number, so "2.5" gives 2.5.
  EXPECT_EQ(otlp_number_attribute(attrs, "text-number"), 2.5);
  // The string lookup accepts only stringValue, so an intValue attribute gives nullopt.
  EXPECT_EQ(otlp_string_attribute(attrs, "number-as-string-attr"), std::nullopt);
  EXPECT_EQ(otlp_string_attribute(attrs, "missing"), std::nullopt);
  // An object where the attribute array should be gives nullopt instead of an error.
  EXPECT_EQ(otlp_string_attribute(json::object(), "a"), std::nullopt);
}

// otlp_metrics_events groups data points by session id and model and emits one otel:usage event
// per group, summing each token type and the cost. The fixture yields three groups.
TEST(OtlpMetrics, ExportBecomesOneUsageEventPerSessionAndModel) {
  auto events = otlp_metrics_events(fixture("metrics_export.json"));
  for (const auto& e : events) EXPECT_EQ(e.name, "otel:usage");
  std::vector<json> got;
  // Each payload is reparsed into json, whose objects compare regardless of key order, so the
  // comparison at the end depends only on contents.
  for (auto& e : events) got.push_back(json::parse(e.payload.dump()));
  ASSERT_FALSE(events.empty());
  std::vector<std::string> keys;
  // Key order is checked separately here. The payload must keep insertion order, since
  // alphabetical order would put cacheCreation first.
  for (auto& [k, v] : events[0].payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "model", "tokensInput", "tokensOutput", "cacheRead",
                                            "cacheCreation", "costUsd"}));
  std::vector<json> expected = {
      // The two "input" points (deltas with different attributes) add up;
      // asInt as text and a fractional asDouble are read.
      {{"sessionId", "s-alpha"}, {"model", "claude-sonnet-4-5-20250929"}, {"tokensInput", 1334},
       {"tokensOutput", 12}, {"cacheRead", 5000}, {"cacheCreation", 800}, {"costUsd", 0.0421}},
      // A type that is none of the four still makes the record.
      {{"sessionId", "s-beta"}, {"model", "claude-haiku-4-5"}, {"tokensInput", 0}, {"tokensOutput", 0},
       {"cacheRead", 0}, {"cacheCreation", 0}, {"costUsd", 0.0}},
      // A cost point without a model is a record of its own.
      {{"sessionId", "s-alpha"}, {"model", nullptr}, {"tokensInput", 0}, {"tokensOutput", 0}, {"cacheRead", 0},
       {"cacheCreation", 0}, {"costUsd", 0.5}},
  };
  // The test does not fix event order, so both sides are sorted by the dumped sessionId and model.
  // The null model dumps as null, which keeps the cost-only record apart from the s-alpha model
  // record.
  auto key = [](const json& j) { return j["sessionId"].dump() + j["model"].dump(); };
  auto by_key = [&](const json& a, const json& b) { return key(a) < key(b); };
  std::sort(got.begin(), got.end(), by_key);
  std::sort(expected.begin(), expected.end(), by_key);
  EXPECT_EQ(json(got), json(expected));
}

// Each body must yield no events and must not throw. The bodies are empty text, non-JSON, a
// top-level array, a resourceMetrics that is not an array, non-object entries, and a cost point
// whose attributes are a string.
TEST(OtlpMetrics, UnusableBodiesGiveNothing) {
  for (const char* body : {"", "not json", "[]", "{\"resourceMetrics\":{}}", "{\"resourceMetrics\":[1,null]}",
                           R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{"dataPoints":[{"attributes":"x","asDouble":1}]}}]}]}]})"})
    EXPECT_TRUE(otlp_metrics_events(body).empty()) << body;
}

// otlp_logs_events emits every otel:turn event in record order first, and only then the otel:tool
// events for question-tool records.
TEST(OtlpLogs, TurnsInRecordOrderThenQuestionToolRecords) {
  auto events = otlp_logs_events(fixture("logs_export.json"));
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"otel:turn", "otel:turn", "otel:turn", "otel:turn", "otel:tool",
                                             "otel:tool"}));
  // The count is asserted before events[0] to events[5] are indexed below. The names check above
  // only reports a mismatch and does not stop the test.
  ASSERT_EQ(events.size(), 6u);

  // Compared as text: the keys come in the documented order.
  ordered_json prompt = {{"sessionId", "s-alpha"}, {"promptId", "p-1"}, {"requestId", nullptr}, {"model", nullptr},
                 {"tokensInput", 0}, {"tokensOutput", 0}, {"cacheRead", 0}, {"cacheCreation", 0},
                 {"costUsd", 0.0}, {"durationMs", 0}, {"userText", "fix the failing tests"},
                 {"isUserPrompt", true}, {"seq", 3}, {"querySource", nullptr}, {"commandName", nullptr}};
  // Comparing dumps checks values and key order together. Missing attributes show as null for the
  // ids, model and texts and as zero for counts, cost and duration, while seq 3 comes from the
  // record.
  EXPECT_EQ(events[0].payload.dump(), prompt.dump());

  // cacheCreation at kMax shows that an over-large count is saturated, not wrapped or dropped.
  ordered_json request = {{"sessionId", "s-alpha"}, {"promptId", "p-1"}, {"requestId", "req_011CTx"},
                  {"model", "claude-sonnet-4-5-20250929"}, {"tokensInput", 1200}, {"tokensOutput", 340},
                  {"cacheRead", 5000}, {"cacheCreation", kMax}, {"costUsd", 0.0123}, {"durationMs", 2100},
                  {"userText", nullptr}, {"isUserPrompt", false}, {"seq", 4},
                  {"querySource", "repl_main_thread"}, {"commandName", nullptr}};
  EXPECT_EQ(events[1].payload.dump(), request.dump());

  // Absent cost and sequence; a number text with a blank does not read.
  EXPECT_EQ(events[2].payload["costUsd"], 0.0);
  // An absent sequence stays null, unlike the counts, which default to zero.
  EXPECT_EQ(events[2].payload["seq"], nullptr);
  EXPECT_EQ(events[2].payload["tokensInput"], 0);
  EXPECT_EQ(events[2].payload["requestId"], nullptr);

  // Named by its body text alone.
  EXPECT_EQ(events[3].payload["promptId"], "p-2");
  EXPECT_EQ(events[3].payload["isUserPrompt"], true);
  EXPECT_EQ(events[3].payload["commandName"], "review");
  EXPECT_EQ(events[3].payload["userText"], nullptr);

  // A tool payload holds exactly these five keys in this order, and kind tells a result record
  // from a decision record.
  EXPECT_EQ(events[4].payload.dump(), (ordered_json{{"sessionId", "s-alpha"}, {"promptId", "p-1"}, {"seq", 0},
                                                     {"toolUseId", "toolu_01ask"}, {"kind", "result"}})
                                          .dump());
  EXPECT_EQ(events[5].payload.dump(), (ordered_json{{"sessionId", "s-alpha"}, {"promptId", "p-2"}, {"seq", 9},
                                                     {"toolUseId", "toolu_01ask2"}, {"kind", "decision"}})
                                          .dump());
}

TEST(OtlpLogs, RecordEdgeCases) {
  // Wraps a single log record in a whole logs export. The record carries the given attribute
  // array, plus a body stringValue when body is non-empty.
  auto one = [](const std::string& attributes, const std::string& body = "") {
    // The body text is pasted in without escaping, so it must not contain quotes or backslashes.
    std::string rec = R"({"attributes":)" + attributes + (body.empty() ? "" : R"(,"body":{"stringValue":")" + body + R"("})") + "}";
    return otlp_logs_events(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[)" + rec + "]}]}]}");
  };
  // Most cases need this session and prompt id pair, because a record without a session id makes
  // no event.
  const std::string ids = R"({"key":"session.id","value":{"stringValue":"s"}},{"key":"prompt.id","value":{"stringValue":"p"}})";
  // Every leading "claude_code." goes.
  auto twice = one("[" + ids + "]", "claude_code.claude_code.user_prompt");
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].payload["isUserPrompt"], true);
  // A non-text "event.name" falls back to the body.
  EXPECT_EQ(one(R"([{"key":"event.name","value":{"intValue":"1"}},)" + ids + "]", "claude_code.api_request").size(), 1u);
  // The question-tool pass reads the attribute only.
  EXPECT_TRUE(one(R"([{"key":"tool_name","value":{"stringValue":"AskUserQuestion"}},{"key":"tool_use_id","value":{"stringValue":"t"}},)" + ids + "]",
                  "claude_code.tool_result")
                  .empty());
  // A non-finite cost stays a number.
  auto nan_cost = one(R"([{"key":"event.name","value":{"stringValue":"api_request"}},{"key":"cost_usd","value":{"stringValue":"nan"}},)" + ids + "]");
  ASSERT_EQ(nan_cost.size(), 1u);
  // "nan" reads as NaN through the text-number rule, and the payload keeps it as a number, not
  // null or a string.
  EXPECT_TRUE(nan_cost[0].payload["costUsd"].is_number());
  // Without a session id nothing is made.
  EXPECT_TRUE(one(R"([{"key":"event.name","value":{"stringValue":"user_prompt"}},{"key":"prompt.id","value":{"stringValue":"p"}}])").empty());
  // A logRecords value that is not an array gives no events.
  EXPECT_TRUE(otlp_logs_events("{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":\"x\"}]}]}").empty());
}

}  // namespace
