// The page events of one traced stand-in Claude Code session, as the real
// receiver emits them, kept in tests/fixtures/telemetry/standin-session.json
// so the interface's recorder tests replay what the host really sends.
// This test runs the session again and checks that the committed capture
// still matches it; VANTREL_WRITE_TELEMETRY_CAPTURE=1 rewrites the file.
#include <gtest/gtest.h>

#include <map>

#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

const char* kSession = "5d0c7a64-3b1e-4c8f-9a2d-6e1f0b9c4a77";
const char* kModel = "claude-sonnet-4-6-20250101";

// Prompt, request and tool ids are random per run: number them by first use.
json normalised(json events) {
  std::map<std::string, std::string> ids;
  for (auto& e : events) {
    for (const char* key : {"promptId", "requestId", "toolUseId"}) {
      auto& v = e["payload"][key];
      if (!v.is_string()) continue;
      auto [it, fresh] = ids.emplace(v.get<std::string>(), "#" + std::to_string(ids.size() + 1));
      v = it->second;
    }
  }
  return events;
}

TEST(TelemetryCapture, CommittedCaptureMatchesAFreshSession) {
  const uint16_t port = receiver_port();
  auto settings = call("otel_hook_settings_path");
  ASSERT_TRUE(settings.ok) << settings.value;
  const std::string project = World::get().root() + "/work/capture-app";
  ASSERT_EQ(std::system(("mkdir -p '" + project + "'").c_str()), 0);
  const std::string input = World::get().root() + "/capture-input.txt";
  const std::string output = World::get().root() + "/capture-output.txt";
  write_file(input, "write the migration\n/exit\n");
  World::get().clear_events();

  // A coloured shell prompt around the session, as a terminal would show it.
  std::string command = "cd '" + project + "' && ( printf '\\033[1;34m~/capture-app\\033[0m $ claude\\r\\n'; " +
                        "CLAUDE_STANDIN_MODEL=" + kModel +
                        " CLAUDE_CODE_ENABLE_TELEMETRY=1 OTEL_METRICS_EXPORTER=otlp OTEL_LOGS_EXPORTER=otlp "
                        "OTEL_EXPORTER_OTLP_PROTOCOL=http/json OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:" +
                        std::to_string(port) + " OTEL_LOG_USER_PROMPTS=1 claude --session-id " + kSession +
                        " --settings '" + settings.value.get<std::string>() +
                        "' 'please ask which database to use' < '" + input +
                        "'; printf '\\033[0m\\033[1;34m~/capture-app\\033[0m $ ' ) > '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(World::get().wait_count("otel:session_end", 1));

  json events = json::array();
  for (const auto& e : World::get().events())
    if (e.name.rfind("otel:", 0) == 0) events.push_back({{"event", e.name}, {"payload", e.payload}});
  auto transcript = call("read_claude_session", {{"sessionId", kSession}, {"cwd", project}});
  ASSERT_TRUE(transcript.ok && transcript.value.is_string()) << transcript.value;

  json fresh = {{"sessionId", kSession}, {"cwd", project},           {"model", kModel},
                {"output", read_file(output)}, {"events", events}, {"transcript", transcript.value}};
  const std::string path = World::get().fixture("telemetry/standin-session.json");
  const char* write = std::getenv("VANTREL_WRITE_TELEMETRY_CAPTURE");
  if (write && std::string(write) == "1") write_file(path, fresh.dump(2) + "\n");

  json committed = json::parse(read_file(path));
  EXPECT_EQ(normalised(committed["events"]), normalised(fresh["events"]));
  EXPECT_EQ(committed["output"], fresh["output"]);
  EXPECT_EQ(committed["sessionId"], fresh["sessionId"]);
  // Transcript lines carry times and random ids: compare their kinds.
  auto kinds = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line).value("type", ""));
    return out;
  };
  EXPECT_EQ(kinds(committed["transcript"]), kinds(fresh["transcript"].get<std::string>()));
}

}  // namespace
