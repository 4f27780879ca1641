// The bridge files and the shipped bridge script, run by node and spoken to
// over JSON-RPC, forwarding tool calls to the real receiver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <set>

#include "otel_receiver/http_server.hpp"
#include "receiver_test_support.hpp"

// environ is declared here so the Bridge constructor can pass the test process's whole environment
// to node, plus the configuration's own variables.
extern char** environ;

namespace {

using namespace testsupport;

// The script text exactly as the page hands it to the host.
std::string bridge_script() {
  // The script sits inside the TypeScript source as a String.raw template literal. The text from
  // the first opening marker to the last closing backtick-semicolon is taken as the script.
  std::string ts = read_file(std::string(VANTREL_SOURCE_DIR) + "/ui/assistant/bridgeScript.ts");
  size_t start = ts.find("String.raw`");
  size_t end = ts.rfind("`;");
  // If either marker is missing, the result is empty. The handshake test asserts against that
  // before it starts node.
  if (start == std::string::npos || end == std::string::npos) return {};
  // 11 is the length of "String.raw`", so start moves to the script's first character. end points
  // at the closing backtick, so substr leaves that backtick out.
  start += 11;
  return ts.substr(start, end - start);
}

// The id of the n-th tool call the page was told of since the last clear.
std::string call_id(size_t n) {
  auto events = World::get().events("corvin:tool-call");
  // An n past the end gives an empty string instead of throwing. Numbering restarts with each
  // clear_events.
  if (n >= events.size()) return {};
  // The event payload is itself a JSON string, so it is parsed a second time to reach the id.
  return json::parse(events[n].payload.get<std::string>())["id"];
}

std::string tools_json() { return read_file(World::get().fixture("corvin/tools.json")); }

// Returns the configuration path that the receiver reports. Any refusal throws with the error
// value, so the test stops at setup.
std::string write_files(uint16_t port, const std::string& secret) {
  auto r = call("corvin_write_bridge_files",
                {{"toolsJson", tools_json()}, {"script", bridge_script()}, {"port", port}, {"secret", secret}});
  if (!r.ok) throw std::runtime_error(r.value.dump());
  return r.value.get<std::string>();
}

// node running the script as Claude Code would start it from the configuration.
class Bridge {
 public:
  // Launches exactly the command from the vantrel entry of the written MCP configuration.
  explicit Bridge(const std::string& config_path) {
    json server = json::parse(read_file(config_path))["mcpServers"]["vantrel"];
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.push_back(*e);
    // The configuration's env entries (port, secret, tools path) are appended after the inherited
    // variables.
    for (auto& [k, v] : server["env"].items()) env_text.push_back(k + "=" + v.get<std::string>());
    std::vector<char*> envp;
    // envp and argv point into env_text, node and script, which stay alive until posix_spawnp
    // returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Only the first args entry is used: the script path written next to the configuration.
    std::string node = "node", script = server["args"][0];
    char* argv[] = {node.data(), script.data(), nullptr};
    // in carries requests to node's stdin and out carries node's stdout back. O_CLOEXEC keeps the
    // raw pipe ends from staying open in the child.
    int in[2], out[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 onto 0 and 1 gives descriptors without close-on-exec, so only these copies survive
    // exec. Stderr stays inherited.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawnp(&pid_, "node", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of stdin and the read end of stdout. The child's ends were
    // closed above, so EOF arrives on either side when the other closes.
    in_ = in[1];
    out_ = out[0];
  }
  // Destruction kills node with SIGKILL and reaps it. A Bridge leaving scope therefore acts as a
  // client vanishing mid-call, which the stale and ended-brain tests rely on.
  ~Bridge() {
    // finish() sets in_ and pid_ to -1, so the destructor skips closing stdin and killing again.
    if (in_ >= 0) ::close(in_);
    ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Each message is one newline-terminated line. An empty string still sends a bare newline, which
  // the handshake test uses as a blank line.
  void send(const std::string& line) { send_bytes_to(line + "\n"); }
  void send_bytes_to(const std::string& data) { [[maybe_unused]] auto n = ::write(in_, data.data(), data.size()); }
  // The next answer line, parsed; null when none came in time.
  json next(std::chrono::milliseconds timeout = 15s) {
    // read_until returns whatever arrived by the timeout. A line without its trailing newline
    // counts as no answer.
    std::string line = read_until(out_, "\n", timeout);
    // Returning null makes the EXPECT_EQ checks fail with a readable value instead of a parse
    // exception.
    if (line.empty() || line.back() != '\n') return nullptr;
    return json::parse(line);
  }
  // Closing stdin gives the script EOF, and it must then exit by itself. The exit code is
  // returned, or -1 if node did not exit normally.
  int finish() {
    ::close(in_);
    in_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};


// The test checks where the three files land, their exact contents and their 0600 mode.
TEST(BridgeFiles, ThreePrivateFilesAndTheCompactConfiguration) {
  const std::string config_path = write_files(4321, "the-secret");
  const std::string dir = World::get().root() + "/run/test.vantrel";
  EXPECT_EQ(config_path, dir + "/vantrel-corvin-mcp-config.json");
  EXPECT_EQ(read_file(dir + "/vantrel-corvin-mcp.cjs"), bridge_script());
  EXPECT_EQ(read_file(dir + "/vantrel-corvin-tools.json"), tools_json());
  // The configuration is compact JSON, and the port is written as a string inside env.
  EXPECT_EQ(read_file(config_path),
            R"({"mcpServers":{"vantrel":{"command":"node","args":[")" + dir +
                R"(/vantrel-corvin-mcp.cjs"],"env":{"VANTREL_CORVIN_PORT":"4321","VANTREL_CORVIN_SECRET":"the-secret","VANTREL_CORVIN_TOOLS":")" +
                dir + R"(/vantrel-corvin-tools.json"}}}})");
  for (const char* f : {"vantrel-corvin-mcp.cjs", "vantrel-corvin-tools.json", "vantrel-corvin-mcp-config.json"})
    EXPECT_EQ(file_mode(dir + "/" + f), 0600u) << f;

  // 70000 is outside the uint16 range, so the call is refused with an error that names the port
  // argument.
  auto bad = call("corvin_write_bridge_files", {{"toolsJson", "[]"}, {"script", ""}, {"port", 70000}, {"secret", ""}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args `port`"), std::string::npos) << bad.value;
}

TEST(BridgeScript, AnswersTheHandshakeToolListAndOtherRequests) {
  // With an empty script, node would run nothing and every next() would wait out its timeout.
  ASSERT_FALSE(bridge_script().empty());
  Bridge bridge(write_files(receiver_port(), "handshake"));
  bridge.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  // initialize echoes the client's protocol version and announces only the tools capability.
  EXPECT_EQ(bridge.next(), json::parse(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"vantrel","version":"1.0.0"}}})"));
  // Blank lines and notifications without an id get no answer. If any were answered, the next()
  // below would read that answer instead of the tools/list result.
  bridge.send("");
  bridge.send("   ");
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/unknown"})");
  bridge.send(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
  json list = bridge.next();
  EXPECT_EQ(list["id"], "list");
  // The tool list is the tools.json fixture passed through unchanged.
  EXPECT_EQ(list["result"]["tools"], json::parse(tools_json()));
  EXPECT_EQ(list["result"]["tools"].size(), 13u);
  bridge.send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(bridge.next(), json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));

  // What it does not serve is an error, answered in the order asked; nothing
  // is forwarded for a call without a tool name.
  World::get().clear_events();
  // Each case pairs a request line with the id and JSON-RPC error code its answer must carry.
  // Unparseable input and non-object input are answered with a null id.
  struct Case {
    std::string line;
    json id;
    int code;
  } cases[] = {
      {"not json", nullptr, -32700},
      {R"({"jsonrpc":"2.0","id":6,"method":"server/discover"})", 6, -32601},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list","params":{}})", 7, -32601},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"arguments":{}}})", 8, -32602},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":5}})", 9, -32602},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call"})", 10, -32602},
      {R"({"jsonrpc":"2.0","id":11})", 11, -32600},
      {"[1,2]", nullptr, -32600},
  };
  // All lines are sent before any answer is read, so the answers must come back in sending order
  // for this loop to match them.
  for (const auto& c : cases) bridge.send(c.line);
  for (const auto& c : cases) {
    json answer = bridge.next(5s);
    EXPECT_EQ(answer["jsonrpc"], "2.0") << c.line;
    EXPECT_EQ(answer["id"], c.id) << c.line;
    EXPECT_EQ(answer["error"]["code"], c.code) << c.line;
    EXPECT_TRUE(answer["error"]["message"].is_string()) << c.line;
    EXPECT_FALSE(answer.contains("result")) << c.line;
  }
  // None of the three nameless tools/call cases reached the receiver.
  EXPECT_TRUE(World::get().events("corvin:tool-call").empty());
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeScript, ForwardsCallsAndMatchesAnswersById) {
  // Arming with a secret makes the receiver accept calls from a script written with that same
  // secret.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "forward"}}).ok);
  Bridge bridge(write_files(receiver_port(), "forward"));
  World::get().clear_events();
  // Both calls are sent before either is answered, so the script must keep both pending at once.
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"speak","arguments":{"text":"hé"}}})");
  bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_activity"}})");
  // The arrival order of the two calls is not relied on, hence the map keyed by tool name.
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2));
  std::map<std::string, json> calls;
  for (const auto& e : World::get().events("corvin:tool-call")) {
    json c = json::parse(e.payload.get<std::string>());
    calls[c["name"]] = c;
  }
  EXPECT_EQ(calls["speak"]["arguments"], json({{"text", "hé"}}));
  EXPECT_EQ(calls["get_activity"]["arguments"], json::object());
  // Ids name the script's process and count its calls.
  const std::regex form("call_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}_([12])");
  const std::string a = calls["speak"]["id"], b = calls["get_activity"]["id"];
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
  // Dropping the one-digit counter leaves equal prefixes, which shows both ids come from the same
  // process.
  EXPECT_EQ(a.substr(0, a.size() - 1), b.substr(0, b.size() - 1));
  EXPECT_EQ((std::set<std::string>{ma[1], mb[1]}), (std::set<std::string>{"1", "2"}));

  // Answered in reverse order; each JSON-RPC answer carries its own request's id.
  ASSERT_TRUE(call("corvin_tool_result", {{"id", calls["get_activity"]["id"]}, {"resultJson", R"({"activity":"none"})"}}).ok);
  json first = bridge.next();
  // The result JSON becomes the escaped text of a single text content item.
  EXPECT_EQ(first, json::parse(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"activity\":\"none\"}"}]}})"));
  ASSERT_TRUE(call("corvin_tool_result", {{"id", calls["speak"]["id"]}, {"resultJson", R"({"ok":true,"text":"hé"})"}}).ok);
  json second = bridge.next();
  EXPECT_EQ(second["id"], 1);
  EXPECT_EQ(second["result"]["content"][0]["text"], R"({"ok":true,"text":"hé"})");
}

TEST(BridgeScript, ACancelledCallIsNeverAnswered) {
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "cancel"}}).ok);
  Bridge bridge(write_files(receiver_port(), "cancel"));
  World::get().clear_events();
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"speak","arguments":{}}})");
  // This id is the string "1", distinct from the number 1 used in the first request.
  bridge.send(R"({"jsonrpc":"2.0","id":"1","method":"tools/call","params":{"name":"get_activity","arguments":{}}})");
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2));
  // Cancelling the number 1 leaves the text "1" alone; unknown ids change nothing.
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
  std::map<std::string, std::string> ids;
  for (const auto& e : World::get().events("corvin:tool-call")) {
    json c = json::parse(e.payload.get<std::string>());
    ids[c["name"]] = c["id"];
  }
  // The receiver still finishes the cancelled call; its answer goes nowhere.
  bridge.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  // The script reads stdin in order, so this ping answer shows the three notifications were
  // handled before any result is delivered.
  EXPECT_EQ(bridge.next()["id"], "p");  // the notifications were read before this
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["speak"]}, {"resultJson", R"({"ok":true})"}}).ok);
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["get_activity"]}, {"resultJson", R"({"activity":"none"})"}}).ok);
  // Only get_activity's answer comes out, so the next line read belongs to id "1".
  json answer = bridge.next();
  EXPECT_EQ(answer["id"], "1") << answer;
  EXPECT_EQ(answer["result"]["content"][0]["text"], R"({"activity":"none"})");
  // A plain ping answer here shows that no stray answer for the cancelled call came before it.
  bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(bridge.next(), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeScript, FailedCallsComeBackAsErrorResults) {
  // The receiver is armed with "current", so the bridge written with "stale" is refused.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "current"}}).ok);
  {
    Bridge stale(write_files(receiver_port(), "stale"));
    stale.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"speak","arguments":{}}})");
    json refused = stale.next();
    // A refusal comes back as a JSON-RPC result with isError true, not as a JSON-RPC error.
    EXPECT_EQ(refused["result"]["content"][0]["text"], "forbidden");
    EXPECT_EQ(refused["result"]["isError"], true);
  }
  {
    // A result reporting a failure, and one that does not.
    Bridge bridge(write_files(receiver_port(), "current"));
    World::get().clear_events();
    bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_pr","arguments":{}}})");
    ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
    ASSERT_TRUE(call("corvin_tool_result", {{"id", call_id(0)}, {"resultJson", R"({"error":"open_pr requires a number"})"}}).ok);
    json failed = bridge.next();
    EXPECT_EQ(failed["result"]["content"][0]["text"], R"({"error":"open_pr requires a number"})");
    EXPECT_EQ(failed["result"]["isError"], true);
    bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"speak","arguments":{}}})");
    ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2));
    // With ok present as false beside the error field, the answer carries no isError at all.
    ASSERT_TRUE(call("corvin_tool_result", {{"id", call_id(1)}, {"resultJson", R"({"error":"x","ok":false})"}}).ok);
    json fine = bridge.next();
    EXPECT_FALSE(fine["result"].contains("isError")) << fine;
  }
  // A port where nothing listens.
  uint16_t closed;
  {
    // Binding port 0 takes a free port. The server is released when the block ends, so nothing
    // listens there when the bridge connects.
    auto probe = vantrel::otel_receiver::http::Server::bind("127.0.0.1", 0, 1);
    closed = probe->port();
  }
  Bridge lost(write_files(closed, "current"));
  lost.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"speak","arguments":{}}})");
  json answer = lost.next();
  EXPECT_EQ(answer["id"], 3);
  json text = json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  // rfind from position 0 checks that the error text starts with "bridge-unreachable: ".
  EXPECT_EQ(text["error"].get<std::string>().rfind("bridge-unreachable: ", 0), 0u) << text;
  EXPECT_EQ(answer["result"]["isError"], true);
}

// A brain ended while one of its calls waited (a slow gh, say); the next
// brain's first call must get its own answer, and the late answer of the
// ended brain's call must reach only that call.
TEST(BridgeScript, AnEndedBrainsCallNeverAnswersTheNextBrain) {
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "brain-one"}}).ok);
  World::get().clear_events();
  std::string old_id;
  {
    Bridge ended(write_files(receiver_port(), "brain-one"));
    ended.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"github_connect","arguments":{}}})");
    ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
    // The old call's id is kept so it can be answered after its bridge has been killed.
    old_id = call_id(0);
  }  // killed with its call still parked

  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "brain-two"}}).ok);
  Bridge next(write_files(receiver_port(), "brain-two"));
  next.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"github_connect","arguments":{}}})");
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2));
  const std::string new_id = call_id(1);
  // Both scripts number their first call 1, so the ids can differ only in their process part.
  EXPECT_NE(new_id, old_id);

  // The actuator finishes the old call first, then the new one.
  EXPECT_TRUE(call("corvin_tool_result", {{"id", old_id}, {"resultJson", R"({"ok":true,"account":"octo"})"}}).ok);
  ASSERT_TRUE(call("corvin_tool_result", {{"id", new_id}, {"resultJson", R"({"ok":true,"connected":false})"}}).ok);
  // The first line brain two reads is its own answer, not the old call's result.
  json answer = next.next();
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["content"][0]["text"], R"({"ok":true,"connected":false})");
  // An answered id is forgotten, so a second result for it is refused as unknown-call-id.
  EXPECT_EQ(call("corvin_tool_result", {{"id", new_id}, {"resultJson", "{}"}}).value, "unknown-call-id");
  EXPECT_EQ(next.finish(), 0);
}

}  // namespace
