// Claude Code hooks: the settings file and hook payloads read into events.
#include <gtest/gtest.h>

#include "otel_receiver/hooks.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;
using vantrel::otel_receiver::hook_event;

TEST(HookSettings, FileIsTheCompactTextInThePrivateFolder) {
  // The call writes the files and returns the settings path, which sits in the private run folder
  // under the test root.
  auto first = call("otel_hook_settings_path");
  ASSERT_TRUE(first.ok) << first.value;
  const uint16_t port = receiver_port();
  const std::string path = first.value.get<std::string>();
  EXPECT_EQ(path, World::get().root() + "/run/test.vantrel/vantrel-otel-hook.json");
  const std::string p = std::to_string(port);
  const std::string dir = World::get().root() + "/run/test.vantrel";
  const std::string secret = vantrel::otel_receiver::receiver_secret(World::get().app());
  // Only the secret's length is fixed; its value comes from the receiver.
  ASSERT_EQ(secret.size(), 64u);
  // The secret is read by curl from a private file, never named in the command.
  const std::string h = R"({"type":"command","command":"curl -s -X POST -H @')" + dir +
                        R"(/vantrel-otel-hook-header' http://127.0.0.1:)" + p + R"(/hook --data-binary @-"})";
  // The header file holds exactly one header line ending in a newline and, like the settings file,
  // is readable by its owner only.
  EXPECT_EQ(read_file(dir + "/vantrel-otel-hook-header"), "x-vantrel-receiver-secret: " + secret + "\n");
  EXPECT_EQ(file_mode(dir + "/vantrel-otel-hook-header"), 0600u);
  // The hooks, then the telemetry variables: flag settings win over the
  // user's settings files, so these keep the exports on the receiver.
  const std::string e = "http://127.0.0.1:" + p;
  const std::string env =
      R"({"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_METRICS_EXPORTER":"otlp","OTEL_LOGS_EXPORTER":"otlp",)"
      R"("OTEL_EXPORTER_OTLP_PROTOCOL":"http/json","OTEL_EXPORTER_OTLP_ENDPOINT":")" + e +
      R"(","OTEL_METRIC_EXPORT_INTERVAL":"3000","OTEL_LOGS_EXPORT_INTERVAL":"1000",)"
      R"("OTEL_METRICS_INCLUDE_SESSION_ID":"true","OTEL_LOG_USER_PROMPTS":"1",)"
      R"("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT":")" + e + R"(/v1/metrics","OTEL_EXPORTER_OTLP_LOGS_ENDPOINT":")" + e +
      R"(/v1/logs","OTEL_EXPORTER_OTLP_METRICS_PROTOCOL":"http/json","OTEL_EXPORTER_OTLP_LOGS_PROTOCOL":"http/json",)"
      R"("OTEL_EXPORTER_OTLP_COMPRESSION":"none","OTEL_EXPORTER_OTLP_METRICS_COMPRESSION":"none",)"
      R"("OTEL_EXPORTER_OTLP_LOGS_COMPRESSION":"none","OTEL_EXPORTER_OTLP_HEADERS":"x-vantrel-receiver-secret=)" +
      secret + R"(","OTEL_EXPORTER_OTLP_METRICS_HEADERS":"x-vantrel-receiver-secret=)" + secret +
      R"(","OTEL_EXPORTER_OTLP_LOGS_HEADERS":"x-vantrel-receiver-secret=)" + secret + R"("})";
  // The whole file is compared as text, so key order and the absence of spaces are part of the
  // contract: four hook kinds share one command, and PostToolUse fires only for the
  // AskUserQuestion tool.
  const std::string expected = R"({"hooks":{"Stop":[{"hooks":[)" + h + R"(]}],"SessionEnd":[{"hooks":[)" + h +
                               R"(]}],"Notification":[{"hooks":[)" + h +
                               R"(]}],"PostToolUse":[{"matcher":"AskUserQuestion","hooks":[)" + h + "]}]},\"env\":" +
                               env + "}";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(file_mode(path), 0600u);
  // The folder holding both files is closed to other users.
  EXPECT_EQ(file_mode(World::get().root() + "/run/test.vantrel"), 0700u);

  // Rewritten whole on every call, also over a file someone changed.
  write_file(path, "tampered");
  write_file(dir + "/vantrel-otel-hook-header", "tampered");
  // Both files were spoiled above, so matching texts here prove the call rewrites rather than
  // keeps an existing file.
  auto second = call("otel_hook_settings_path");
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(read_file(dir + "/vantrel-otel-hook-header"), "x-vantrel-receiver-secret: " + secret + "\n");
}

// One hook body and the event hook_event must make of it, if any.
struct HookCase {
  const char* what;
  std::string body;
  std::optional<std::string> name;  // nullopt: no event
  ordered_json payload;  // compared as text, so in key order
};

// Reads a recorded hook body from the fixture folder's hooks subfolder.
std::string fixture(const char* name) { return read_file(World::get().fixture(std::string("hooks/") + name)); }

TEST(HookRoute, PayloadsBecomeAtMostOneEvent) {
  const std::string sid = "7d0e6c1a-2f7b-4c55-9a0e-3b1b2a7f9c10";
  // Rules these cases pin down: a missing or non-text session id gives no event; a missing or
  // non-text kind is read as Stop; a Notification with an empty session id or message gives none;
  // a non-text reason becomes null; PostToolUse gives an event only for AskUserQuestion; options
  // keep texts and object labels, dropping numbers and label-less objects; input that is not a
  // JSON object gives none.
  const std::vector<HookCase> cases = {
      {"Stop", fixture("stop.json"), "otel:assistant",
       {{"sessionId", sid}, {"text", "All 42 tests pass now. I fixed the off-by-one in the cart total."}}},
      {"SessionEnd", fixture("session_end.json"), "otel:session_end",
       {{"sessionId", sid}, {"reason", "prompt_input_exit"}}},
      {"Notification", fixture("notification.json"), "otel:notification",
       {{"sessionId", sid}, {"message", "Claude needs your permission to use Bash"}}},
      {"AskUserQuestion", fixture("post_tool_use_ask.json"), "otel:question",
       {{"sessionId", sid},
        {"question", "Which database should the cart use?"},
        {"options", {"Postgres", "SQLite"}},
        {"selection", "Postgres"},
        {"toolUseId", "toolu_01HXa9bq2kYH7v"}}},
      {"empty notification", R"({"session_id":"s","hook_event_name":"Notification","message":""})", std::nullopt, {}},
      {"notification of no session", R"({"session_id":"","hook_event_name":"Notification","message":"m"})",
       std::nullopt, {}},
      {"no kind, no message", R"({"session_id":"s"})", "otel:assistant", {{"sessionId", "s"}, {"text", ""}}},
      {"kind not a text", R"({"session_id":"s","hook_event_name":5,"last_assistant_message":"t"})", "otel:assistant",
       {{"sessionId", "s"}, {"text", "t"}}},
      {"session id a number", R"({"session_id":12,"hook_event_name":"SessionEnd"})", std::nullopt, {}},
      {"no session id", R"({"hook_event_name":"Stop","last_assistant_message":"t"})", std::nullopt, {}},
      {"session end without reason", R"({"session_id":"s","hook_event_name":"SessionEnd","reason":3})",
       "otel:session_end", {{"sessionId", "s"}, {"reason", nullptr}}},
      {"other tool", R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"Bash"})", std::nullopt, {}},
      {"empty questions",
       R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"AskUserQuestion","tool_input":{"questions":[]}})",
       "otel:question",
       {{"sessionId", "s"}, {"question", ""}, {"options", ordered_json::array()}, {"selection", nullptr}, {"toolUseId", nullptr}}},
      {"mixed options",
       R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"AskUserQuestion","tool_input":{"question":"Q","options":[{"label":"A"},"B",3,{"x":1}]},"tool_response":"B"})",
       "otel:question",
       {{"sessionId", "s"}, {"question", "Q"}, {"options", {"A", "B"}}, {"selection", "B"}, {"toolUseId", nullptr}}},
      {"not JSON", "{oops", std::nullopt, {}},
      {"not an object", "[\"session_id\"]", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto event = hook_event(c.body);
    // An event must be missing exactly where none is expected; name and payload are only checked
    // when one exists.
    ASSERT_EQ(event.has_value(), c.name.has_value()) << c.what;
    if (!event) continue;
    EXPECT_EQ(event->name, *c.name) << c.what;
    EXPECT_EQ(event->payload.dump(), c.payload.dump()) << c.what;
  }
}

TEST(HookRoute, AnswerTextFollowsTheResponseShape) {
  // Builds an AskUserQuestion PostToolUse body, leaving out tool_response when given an empty
  // text, and returns the selection hook_event derives.
  auto selection = [](const std::string& response) {
    std::string body = R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"AskUserQuestion")" +
                       (response.empty() ? std::string() : ",\"tool_response\":" + response) + "}";
    return hook_event(body)->payload["selection"];
  };
  // Document order, not key order.
  EXPECT_EQ(selection(R"({"answers":{"zeta":"one","alpha":["two",5,"three"]}})"), "one, two, three");
  // An answers object yielding no text falls back to the answer key.
  EXPECT_EQ(selection(R"({"answers":{"q":7},"answer":"fallback"})"), "fallback");
  EXPECT_EQ(selection(R"("typed")"), "typed");
  // A selection key wins over a label in the same object.
  EXPECT_EQ(selection(R"({"label":"L","selection":"S"})"), "S");
  EXPECT_EQ(selection(R"({"x":1,"choice":"C"})"), "C");
  // A label nested in an earlier member is found before a later plain text.
  EXPECT_EQ(selection(R"({"z":{"label":"Z"},"a":"A"})"), "Z");
  // An object with no usable text, no response, and a JSON null all give null.
  EXPECT_EQ(selection(R"({"a":1,"b":2})"), nullptr);
  EXPECT_EQ(selection(""), nullptr);
  EXPECT_EQ(selection("null"), nullptr);
}

}  // namespace
