// A traced terminal session of the stand-in Claude Code: its exports and hooks
// reach the receiver, and its transcript is found again.
#include <gtest/gtest.h>

#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

// Runs the claude command found on PATH in a project folder, with telemetry sent as OTLP HTTP JSON
// to the receiver port and hooks taken from the otel_hook_settings_path file. It then checks the
// events, the transcript lookup and the start record written to CLAUDE_STANDIN_LOG.
TEST(TerminalSession, ExportsHooksAndTranscriptOfOneSession) {
  const uint16_t port = receiver_port();
  auto settings = call("otel_hook_settings_path");
  ASSERT_TRUE(settings.ok) << settings.value;
  // The dot in "my.app" is what the transcript search below has to cope with.
  const std::string project = World::get().root() + "/work/my.app";
  ASSERT_EQ(std::system(("mkdir -p '" + project + "'").c_str()), 0);
  const std::string log = World::get().root() + "/terminal-standin.log";
  const std::string sid = "0b7c1e9e-4f5d-4a57-9a51-7e0f0d7d3c21";
  // Earlier events are cleared so the counts and the session-id check below see only this run.
  World::get().clear_events();

  std::string command = "cd '" + project + "' && CLAUDE_STANDIN_LOG='" + log +
                        "' CLAUDE_CODE_ENABLE_TELEMETRY=1 OTEL_METRICS_EXPORTER=otlp OTEL_LOGS_EXPORTER=otlp "
                        "OTEL_EXPORTER_OTLP_PROTOCOL=http/json OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:" +
                        std::to_string(port) +
                        " OTEL_LOG_USER_PROMPTS=1 claude --session-id " + sid + " --settings '" +
                        settings.value.get<std::string>() + "' 'please ask and notify' < /dev/null > /dev/null";
  // Input is closed and output discarded. Exit status 0 is required before any event is examined.
  ASSERT_EQ(std::system(command.c_str()), 0);

  auto has = [&](const char* name) { return !World::get().events(name).empty(); };
  for (const char* name : {"otel:turn", "otel:usage", "otel:tool", "otel:question", "otel:notification",
                           "otel:assistant", "otel:session_end"})
    EXPECT_TRUE(has(name)) << name;
  // Every event, of whatever kind, must carry the id passed with --session-id.
  for (const auto& e : World::get().events()) EXPECT_EQ(e.payload["sessionId"], sid) << e.name;

  auto turns = World::get().events("otel:turn");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].payload["userText"], "please ask and notify");
  EXPECT_EQ(turns[1].payload["model"], "claude-sonnet-4-5");
  auto question = World::get().events("otel:question");
  ASSERT_EQ(question.size(), 1u);
  EXPECT_EQ(question[0].payload["selection"], "Postgres");
  // Only the first session_end event is read, and its reason must be "other".
  EXPECT_EQ(World::get().events("otel:session_end")[0].payload["reason"], "other");

  // Claude Code's folder name for "my.app" differs from ours: found by the search.
  auto transcript = call("read_claude_session", {{"sessionId", sid}, {"cwd", project}});
  ASSERT_TRUE(transcript.ok) << transcript.value;
  ASSERT_TRUE(transcript.value.is_string());
  EXPECT_NE(transcript.value.get<std::string>().find("please ask and notify"), std::string::npos);

  json start = json::parse(read_file(log));
  EXPECT_EQ(start["cwd"], project);
  // The logged argv shows the options and the prompt passed through unchanged and in this order,
  // with the settings path exactly as the service returned it.
  EXPECT_EQ(start["argv"], json({"--session-id", sid, "--settings", settings.value, "please ask and notify"}));
  EXPECT_EQ(start["env"]["OTEL_EXPORTER_OTLP_PROTOCOL"], "http/json");
}

}  // namespace
