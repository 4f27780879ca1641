// The assistant's brain with the stand-in Claude Code: its command line, its
// output lines, a tool call through the real bridge script and receiver, and
// the ways it ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <set>

#include "corvin_brain/brain.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

// The thirteen tool names joined by commas with no spaces; the first test compares the logged argv
// against this exact string, so a change here must match what the brain passes as allowedTools.
const std::string kAllowed =
    "mcp__vantrel__create_project,mcp__vantrel__open_workspace,mcp__vantrel__dispatch_agent,"
    "mcp__vantrel__agent_control,mcp__vantrel__get_activity,mcp__vantrel__get_status,mcp__vantrel__github_connect,"
    "mcp__vantrel__list_prs,mcp__vantrel__open_pr,mcp__vantrel__create_pr,mcp__vantrel__merge_pr,"
    "mcp__vantrel__flag_owner_actions,mcp__vantrel__speak";

// Cuts the script out of the TypeScript source: the text after the first "String.raw`" (11
// characters, hence the +11) up to the last "`;" in the file. It depends on the file keeping that
// layout.
std::string bridge_script() {
  std::string ts = read_file(std::string(VANTREL_SOURCE_DIR) + "/ui/assistant/bridgeScript.ts");
  size_t start = ts.find("String.raw`") + 11;
  return ts.substr(start, ts.rfind("`;") - start);
}

// Builds one stream-json user message as a single line. dump() adds no line end; the capture test
// shows each sent line arriving with one "\n" added on the brain side.
std::string user_line(const std::string& text) {
  return json{{"type", "user"},
              {"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}
      .dump();
}

// Parses every recorded corvin:line payload in arrival order. Unlike wait_line, it throws on a
// payload that is not JSON.
std::vector<json> lines() {
  std::vector<json> out;
  for (const auto& e : World::get().events("corvin:line")) out.push_back(json::parse(e.payload.get<std::string>()));
  return out;
}

// Waits for an output line of `type` whose text holds `needle` (any when empty).
bool wait_line(const std::string& type, const std::string& needle = "") {
  // The predicate rescans all events each time it is asked. A payload that is not JSON parses to a
  // discarded value and is skipped, not thrown. The needle is matched against the raw serialized
  // text, so quotes inside strings appear escaped.
  return World::get().wait_events([&](const std::vector<Recorded>& all) {
    for (const auto& e : all) {
      if (e.name != "corvin:line") continue;
      const std::string& text = e.payload.get_ref<const std::string&>();
      json line = json::parse(text, nullptr, false);
      if (line.is_object() && line.value("type", "") == type && text.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

class Brain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is named per test so one test's start records never count in another's. It is
    // unlinked and set in the environment before any start, so the spawned brain inherits the path
    // and starts() sees only this test's processes.
    log_ = World::get().root() + "/brain-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    ::unlink(log_.c_str());
    ::setenv("CLAUDE_STANDIN_LOG", log_.c_str(), 1);
    // Kept because several tests replace or unset PATH; TearDown puts it back.
    saved_path_ = std::getenv("PATH");
    // Stopping comes before clear_events so the exit of a brain left by an earlier test is not
    // counted here.
    call("corvin_stop");
    World::get().clear_events();
  }
  void TearDown() override {
    call("corvin_stop");
    ::setenv("PATH", saved_path_.c_str(), 1);
    // Two tests lower the queue limit; this restores 16 MiB for the rest.
    vantrel::corvin_brain::input_queue_limit = 16 * 1024 * 1024;
  }

  // What the brain client does: arm, write the bridge files, start.
  CallResult start(const std::string& system_prompt = "You are Corvin.") {
    // Arming returns the port, and the same secret goes to both arm and the bridge files. The path
    // written by corvin_write_bridge_files becomes mcpConfigPath.
    auto port = call("corvin_bridge_arm", {{"secret", "brain-secret"}});
    EXPECT_TRUE(port.ok) << port.value;
    auto config = call("corvin_write_bridge_files", {{"toolsJson", read_file(World::get().fixture("corvin/tools.json"))},
                                                      {"script", bridge_script()},
                                                      {"port", port.value},
                                                      {"secret", "brain-secret"}});
    EXPECT_TRUE(config.ok) << config.value;
    config_ = config.value.get<std::string>();
    return call("corvin_start", {{"systemPrompt", system_prompt}, {"mcpConfigPath", config_}, {"allowedTools", kAllowed}});
  }
  CallResult send(const std::string& text) { return call("corvin_send", {{"line", user_line(text)}}); }
  // Each non-empty log line is one start record (argv, cwd, pid), so its size is the number of
  // brains started.
  std::vector<json> starts() {
    std::vector<json> out;
    std::istringstream in(read_file(log_));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(json::parse(l));
    return out;
  }

  std::string log_, saved_path_, config_;
};

TEST_F(Brain, StartsOnceWithTheExactCommandLineInTheDataFolder) {
  // A newline, both kinds of quote and a tab check that the prompt reaches the brain as one
  // untouched argument.
  const std::string prompt = "line one\nsays \"hi\" and 'bye'\n\ttabbed";
  auto r = start(prompt);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  ASSERT_TRUE(wait_line("system"));
  EXPECT_EQ(lines()[0]["tools"].size(), 13u);
  // A second start while one runs answers ok but starts nothing; the single log record below
  // proves it.
  EXPECT_TRUE(call("corvin_start", {{"systemPrompt", "other"}, {"mcpConfigPath", "x"}, {"allowedTools", "y"}}).ok);

  ASSERT_TRUE(send("hello there").ok);
  ASSERT_TRUE(wait_line("result"));
  EXPECT_TRUE(wait_line("assistant", "echo: hello there"));

  auto log = starts();
  ASSERT_EQ(log.size(), 1u);  // the second start used nothing
  // The whole command line must match, including the empty argument after --tools.
  EXPECT_EQ(log[0]["argv"],
            json({"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                  "--append-system-prompt", prompt, "--mcp-config", config_, "--strict-mcp-config", "--allowedTools",
                  kAllowed, "--disallowedTools", "Task,Bash,PowerShell,Edit,Write,NotebookEdit", "--tools", ""}));
  EXPECT_EQ(log[0]["cwd"], World::get().root() + "/data/test.vantrel");

  // Stopping waits for the readers: the one exit is out when the answer comes.
  auto stop = call("corvin_stop", {{"ignored", true}});
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.value, nullptr);
  // Exactly one exit, with payload -1, and it is the last event recorded: nothing is emitted after
  // stop returns.
  EXPECT_EQ(World::get().events("corvin:exit").size(), 1u);
  EXPECT_EQ(World::get().events("corvin:exit")[0].payload, -1);
  EXPECT_EQ(World::get().events().back().name, "corvin:exit");
  // Once stopped, sends answer "not-running", and a second stop still succeeds.
  EXPECT_EQ(send("anyone?").value, "not-running");
  EXPECT_TRUE(call("corvin_stop").ok);
}

TEST_F(Brain, ToolCallThroughTheBridgeScriptAndBack) {
  ASSERT_TRUE(start().ok);
  // A snapshot block followed by a tool command. The tool-call event carries the bare name
  // "speak", while the assistant line carries the full prefixed name.
  ASSERT_TRUE(send("<world-snapshot>\n{}\n</world-snapshot>\n\n/tool speak {\"text\":\"hi\"}").ok);
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
  json tool_call = json::parse(World::get().events("corvin:tool-call")[0].payload.get<std::string>());
  const std::string id = tool_call["id"];
  EXPECT_EQ(tool_call, json({{"id", id}, {"name", "speak"}, {"arguments", {{"text", "hi"}}}}));
  EXPECT_TRUE(wait_line("assistant", "mcp__vantrel__speak"));

  // The result goes back by the id from the event. The raw-string needle below holds backslashes
  // because wait_line searches the serialized line.
  ASSERT_TRUE(call("corvin_tool_result", {{"id", id}, {"resultJson", R"({"ok":true,"text":"hi"})"}}).ok);
  ASSERT_TRUE(wait_line("result"));
  EXPECT_TRUE(wait_line("assistant", R"(tool speak answered: {\"ok\":true,\"text\":\"hi\"})"));
}

TEST_F(Brain, ACrashGivesOneExitAndTheProcessStaysHeldUntilStopped) {
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(wait_line("system"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(send("/crash").ok);
  ASSERT_TRUE(World::get().wait_count("corvin:exit", 1));
  std::this_thread::sleep_for(200ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[corvin-brain stderr] stand-in: crashing on request\n"), std::string::npos) << err;
  EXPECT_EQ(World::get().events("corvin:exit").size(), 1u);

  // Writing to the dead process fails with the system's EPIPE text. A start then answers ok but
  // launches nothing, because the crashed process stays held until the stop.
  auto write = send("still there?");
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.value, "Broken pipe");
  EXPECT_TRUE(start().ok);  // held: nothing new starts
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(call("corvin_stop").ok);
  EXPECT_EQ(World::get().events("corvin:exit").size(), 1u);
}

TEST_F(Brain, OutputThatIsNotUtf8EndsReading) {
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(wait_line("system"));
  ASSERT_TRUE(send("/invalid-utf8").ok);
  ASSERT_TRUE(World::get().wait_count("corvin:exit", 1));
  // Reading ends on bad UTF-8, and no line emitted before that may be malformed JSON.
  for (const auto& e : World::get().events("corvin:line"))
    EXPECT_TRUE(vantrel::json::accept(e.payload.get<std::string>())) << "a malformed line was emitted";
}

TEST_F(Brain, StandardErrorLinesAreCopiedWithTheirPrefix) {
  ASSERT_TRUE(start().ok);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(send("/stderr warning: rate limited").ok);
  ASSERT_TRUE(wait_line("result"));
  std::this_thread::sleep_for(100ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[corvin-brain stderr] warning: rate limited\n"), std::string::npos) << err;
}

TEST_F(Brain, ABrainThatStopsReadingMakesSendFailNotHang) {
  // 256 KiB limit with 64 KiB lines: the loop stops at the first refusal, and 200 tries allow far
  // more than the pipe and the queue can hold.
  vantrel::corvin_brain::input_queue_limit = 256 * 1024;
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(wait_line("system"));
  ASSERT_TRUE(send("/stall").ok);
  const std::string big(64 * 1024, 'z');
  CallResult r;
  for (int i = 0; i < 200 && (r = call("corvin_send", {{"line", big}})).ok; ++i) {
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "the assistant process is not reading its input");
  EXPECT_TRUE(call("corvin_stop").ok);
  EXPECT_EQ(World::get().events("corvin:exit").size(), 1u);
}

// A brain that reads nothing for a while, then copies its input to a file:
// lines sent meanwhile are queued whole or refused whole, never torn.
TEST_F(Brain, InputIsQueuedInOrderAndNeverTorn) {
  const std::string dir = World::get().root() + "/sleeper";
  const std::string capture = dir + "/input";
  const std::string gate = dir + "/go";
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  // This brain polls every 0.05 s for the gate file and reads nothing until it exists, then copies
  // stdin to the capture file.
  write_file(dir + "/claude", "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.05; done\nexec cat > '" + capture +
                                  "'\n");
  ::chmod((dir + "/claude").c_str(), 0755);
  ::setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  // Each line sent is 99 999 characters plus "\n", so 100 000 bytes. For example, if the pipe
  // takes 65 536 bytes of "a", the queue holds 34 464 + 100 000. Adding "c" would pass 200 000, so
  // it is refused, and so is "d".
  vantrel::corvin_brain::input_queue_limit = 200 * 1000;
  ASSERT_TRUE(start().ok);

  // 100 000-byte lines: the pipe takes part of the first; two fit the queue.
  std::string expected;
  std::vector<bool> accepted;
  for (char c : std::string("abcd")) {
    const std::string line(100000 - 1, c);
    auto r = call("corvin_send", {{"line", line}});
    accepted.push_back(r.ok);
    if (r.ok) {
      EXPECT_EQ(r.value, nullptr);
      expected += line + "\n";
    } else {
      EXPECT_EQ(r.value, "the assistant process is not reading its input");
    }
  }
  // Refused lines leave no bytes behind: the capture must equal only the accepted lines.
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, false, false}));
  write_file(gate, "");
  // Waits up to 5 s (500 × 10 ms) for the capture to reach the expected size.
  for (int i = 0; i < 500 && read_file(capture).size() < expected.size(); ++i) std::this_thread::sleep_for(10ms);
  // Once the queue drained, a later line goes right after the whole ones.
  ASSERT_TRUE(call("corvin_send", {{"line", "tail"}}).ok);
  expected += "tail\n";
  for (int i = 0; i < 500 && read_file(capture).size() < expected.size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(capture), expected);
}

TEST_F(Brain, NotInstalledAndTheLauncherScriptForm) {
  const std::string base = World::get().root() + "/paths";
  ASSERT_EQ(std::system(("rm -rf '" + base + "' && mkdir -p '" + base + "/empty' '" + base + "/lonely' '" + base +
                         "/full/node_modules/@anthropic-ai/claude-code'")
                            .c_str()),
            0);
  // "lonely" has only a launcher, while "full" also has the cli.js beside it.
  write_file(base + "/lonely/claude.cmd", "");
  write_file(base + "/full/claude.cmd", "");
  const std::string cli = base + "/full/node_modules/@anthropic-ai/claude-code/cli.js";
  // This script logs its arguments without node itself, plus its cwd, then stays alive until stdin
  // ends.
  write_file(cli,
             "require('fs').appendFileSync(process.env.CLAUDE_STANDIN_LOG, JSON.stringify({argv: process.argv.slice(1), "
             "cwd: process.cwd()}) + '\\n');\nprocess.stdin.resume();\nprocess.stdin.on('end', () => process.exit(0));\n");
  std::string node_dir = "/usr/bin";
  // Falls back to /usr/bin when node is not found on PATH.
  if (auto node = vantrel::corvin_brain::find_on_path("node")) node_dir = node->substr(0, node->rfind('/'));

  ::setenv("PATH", (base + "/empty").c_str(), 1);
  EXPECT_EQ(start().value, "not-installed");
  // Only the first launcher counts, even when a later one is complete.
  ::setenv("PATH", (base + "/lonely:" + base + "/full:" + node_dir).c_str(), 1);
  EXPECT_EQ(start().value, "not-installed");
  EXPECT_EQ(send("x").value, "not-running");
  ::unsetenv("PATH");
  // With PATH unset nothing can be found.
  EXPECT_EQ(start().value, "not-installed");

  ::setenv("PATH", (base + "/full:" + node_dir).c_str(), 1);
  auto r = start("prompt");
  ASSERT_TRUE(r.ok) << r.value;
  // Polls up to 4 s (200 × 20 ms) for the start record.
  for (int i = 0; i < 200 && starts().empty(); ++i) std::this_thread::sleep_for(20ms);
  auto log = starts();
  ASSERT_EQ(log.size(), 1u);
  json argv = log[0]["argv"];
  // 18 = the script path plus the 17 arguments of the first test, so every index shifts by one:
  // the prompt is at 8, not 7.
  ASSERT_EQ(argv.size(), 18u);
  EXPECT_EQ(argv[0], cli);
  EXPECT_EQ(argv[1], "-p");
  EXPECT_EQ(argv[8], "prompt");
  EXPECT_EQ(argv[15], "Task,Bash,PowerShell,Edit,Write,NotebookEdit");
  EXPECT_EQ(argv[16], "--tools");
  EXPECT_EQ(argv[17], "");
}

TEST_F(Brain, OutputLineRules) {
  // A brain that prints a few lines and ends: blank ones vanish, "\r\n" loses
  // its "\r", and the last line needs no line end.
  const std::string dir = World::get().root() + "/printer";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // The output holds a line of spaces, {"a":1} ending in \r\n, an empty line, "  indented ", a
  // tab-plus-\r line, and "last" with no line end. Lines of only whitespace vanish, while inner
  // and outer spaces of other lines stay.
  write_file(dir + "/claude", "#!/bin/sh\nprintf '   \\n{\"a\":1}\\r\\n\\n  indented \\n\\t\\r\\nlast'\n");
  ::chmod((dir + "/claude").c_str(), 0755);
  ::setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(World::get().wait_count("corvin:exit", 1));
  std::vector<std::string> got;
  for (const auto& e : World::get().events("corvin:line")) got.push_back(e.payload.get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "  indented ", "last"}));
}

TEST_F(Brain, ArgumentErrorsLeaveTheProcessAlone) {
  // A missing key is refused before anything starts; send still answers "not-running" and the log
  // stays empty.
  auto r = call("corvin_start", {{"systemPrompt", "p"}, {"mcpConfigPath", "c"}});
  EXPECT_EQ(r.value, "command corvin_start missing required key allowedTools");
  EXPECT_EQ(send("x").value, "not-running");
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(call("corvin_send", {{"line", 3}}).value,
            "invalid args `line` for command `corvin_send`: invalid type: integer `3`, expected a string");
  // Each is one argument of the brain: a NUL would start it with a cut one.
  const std::string nul(1, '\0');
  // Each key in turn carries the NUL, and each refusal names its key.
  for (const char* key : {"systemPrompt", "mcpConfigPath", "allowedTools"}) {
    json args = {{"systemPrompt", "p"}, {"mcpConfigPath", "c"}, {"allowedTools", "t"}};
    args[key] = "before" + nul + "after";
    EXPECT_EQ(call("corvin_start", args).value, std::string(key) + " contains a NUL byte");
  }
  EXPECT_TRUE(starts().empty());
}

// Collects readlink targets of descriptors numbered min_fd or higher. Dot entries are skipped,
// targets longer than 255 bytes are cut, and an unreadable directory gives an empty set.
std::set<std::string> open_targets(const std::string& fd_dir, int min_fd) {
  std::set<std::string> out;
  DIR* d = ::opendir(fd_dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) < min_fd) continue;
    char buf[256];
    ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0) out.insert(std::string(buf, size_t(n)));
  }
  ::closedir(d);
  return out;
}

// What this test program was handed by whoever started it, before it opened anything.
const std::set<std::string> kInherited = open_targets("/proc/self/fd", 0);

TEST_F(Brain, TheBrainInheritsNoneOfOurPipesOrSockets) {
  // Called first so whatever it opens already exists when the brain starts.
  receiver_port();
  // As a toolkit library would: a descriptor without close-on-exec.
  const std::string marker = World::get().root() + "/inherited-marker";
  write_file(marker, "x");
  // Opened without O_CLOEXEC, so only the spawn's own handling can keep it from the brain.
  int leaky = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_TRUE(start().ok);
  ASSERT_TRUE(wait_line("system"));
  auto log = starts();
  ASSERT_EQ(log.size(), 1u);
  const std::string child = "/proc/" + std::to_string(log[0]["pid"].get<int>()) + "/fd";
  std::set<std::string> ours;
  // Ours are the pipes and sockets this process holds that it was not handed at startup.
  for (const auto& t : open_targets("/proc/self/fd", 0))
    if ((t.rfind("socket:", 0) == 0 || t.rfind("pipe:", 0) == 0) && !kInherited.count(t)) ours.insert(t);
  ASSERT_FALSE(ours.empty());
  // Its standard streams are our pipes; nothing beyond them may be.
  for (const auto& t : open_targets(child, 3)) {
    EXPECT_EQ(ours.count(t), 0u) << t;
    EXPECT_NE(t, marker);
  }
  ::close(leaky);
}

}  // namespace
