// The tool route and its commands: the secret check, parking, results,
// the waiter's time-out and ids that are already parked.
#include <gtest/gtest.h>

#include "otel_receiver/bridge.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

// Builds a compact JSON body with a text id, a tool name ("speak" unless given) and fixed
// arguments, so only the id and name differ between calls.
std::string tool_call(const std::string& id, const std::string& name = "speak") {
  return json{{"id", id}, {"name", name}, {"arguments", {{"text", "hi"}}}}.dump();
}

// A tool call left waiting; `answer` reads what the waiter sends back.
struct Parked {
  // -1 means no open socket; answer() sets it back to -1 after closing, so the destructor never
  // closes the same descriptor twice.
  int fd = -1;
  // Connects and sends the whole POST without reading, so the request can stay parked on the
  // receiver while the test acts. Headers go in exactly as given, so a case can send none,
  // several, or differently cased secret fields.
  explicit Parked(const std::string& body, const std::vector<std::string>& headers) {
    fd = connect_to(receiver_port());
    send_bytes(fd, post_request("/corvin/tool", body, headers));
  }
  // Blocks until the receiver answers or the timeout passes, then closes the socket. Call it at
  // most once per object, because fd is -1 afterwards. The 20 s default is far above any time-out
  // these tests set.
  Answer answer(std::chrono::milliseconds timeout = 20s) {
    Answer a = parse_answer(read_answer(fd, timeout));
    ::close(fd);
    fd = -1;
    return a;
  }
  // Closes a socket whose answer was never read, for example when an ASSERT returns early, so a
  // failing case does not leave the connection open.
  ~Parked() {
    if (fd >= 0) ::close(fd);
  }
};

// Counts the "corvin:tool-call" events recorded since the last clear_events(). A parked call adds
// one; a refused or rejected call adds none.
size_t tool_calls() { return World::get().events("corvin:tool-call").size(); }

// Declared first: nothing may have armed the bridge in this process yet.
TEST(ToolBridge, EveryCallIsForbiddenBeforeTheFirstArm) {
  // Clearing first makes the zero count at the end refer to this request alone.
  World::get().clear_events();
  Answer a = post(receiver_port(), "/corvin/tool", tool_call("call_1"), {"x-vantrel-secret: anything"});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "forbidden");
  // The refusal is labelled text/plain. The 400 answers below use the same type even though their
  // body looks like JSON.
  EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(tool_calls(), 0u);
}

TEST(ToolBridge, SecretCheck) {
  const std::string secret = "5b0d7a52-2a4c-4b8e-9f3e-0c1d2e3f4a5b";
  // Arming stores the secret that later requests are compared with; ok only says the command
  // itself succeeded.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", secret}}).ok);
  // headers is sent unchanged. parks is true when the call should reach the page as an event and
  // wait for a result. The comparison is exact: a prefix, a longer value and an empty value all
  // fail. Header names match whatever their case. Only the first of repeated fields is compared,
  // so a wrong first field fails even when a right one follows.
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    bool parks;
  } cases[] = {
      {"missing", {}, false},
      {"wrong", {"x-vantrel-secret: 00000000-0000-0000-0000-000000000000"}, false},
      {"prefix", {"x-vantrel-secret: " + secret.substr(0, 10)}, false},
      {"longer", {"x-vantrel-secret: " + secret + "0"}, false},
      {"empty", {"x-vantrel-secret: "}, false},
      {"only the first field counts", {"x-vantrel-secret: wrong", "x-vantrel-secret: " + secret}, false},
      {"right", {"x-vantrel-secret: " + secret}, true},
      {"name in capitals", {"X-VANTREL-SECRET: " + secret}, true},
      {"second field ignored", {"x-vantrel-secret: " + secret, "x-vantrel-secret: wrong"}, true},
  };
  // Each case gets its own id (secret_1, secret_2, ...), so a result sent for one case can never
  // answer another case's parked call.
  int n = 0;
  for (const auto& c : cases) {
    World::get().clear_events();
    const std::string id = "secret_" + std::to_string(++n);
    Parked p(tool_call(id), c.headers);
    // A refused call is answered at once and never parked, so answer() returns without any result
    // being sent.
    if (!c.parks) {
      Answer a = p.answer();
      EXPECT_EQ(a.status, 403) << c.what;
      EXPECT_EQ(tool_calls(), 0u) << c.what;
      continue;
    }
    // The result may only be sent once the call is parked; sent earlier, corvin_tool_result would
    // find no such id. The event is how the test knows the call is parked.
    ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1)) << c.what;
    // resultJson is a string, and its text becomes the HTTP body unchanged, as the next check
    // shows.
    ASSERT_TRUE(call("corvin_tool_result", {{"id", id}, {"resultJson", "{\"ok\":true}"}}).ok) << c.what;
    Answer a = p.answer();
    EXPECT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(a.body, "{\"ok\":true}") << c.what;
  }
}

TEST(ToolBridge, BodiesWithoutATextIdAreBadRequests) {
  // A fresh secret replaces whatever an earlier test armed.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "bad-body"}}).ok);
  World::get().clear_events();
  // None of these bodies carries a usable text id. They are a numeric id, no id, an array, text
  // that is not JSON, an empty body, and an id holding a 0xff byte, which is never valid UTF-8.
  for (const std::string& body :
       {std::string(R"({"id":5,"name":"speak","arguments":{}})"), std::string(R"({"name":"speak"})"),
        std::string("[\"call_1\"]"), std::string("not json"), std::string(""),
        std::string("{\"id\":\"call_\xff\",\"name\":\"speak\"}")}) {
    Answer a = post(receiver_port(), "/corvin/tool", body, {"x-vantrel-secret: bad-body"});
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "{\"error\":\"bad-request\"}") << body;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=UTF-8");
  }
  // Rejection happens before parking, so no event was raised for any of the six bodies.
  EXPECT_EQ(tool_calls(), 0u);
}

TEST(ToolBridge, RawBodyOutAndResultTextBackUnchanged) {
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "round-trip"}}).ok);
  World::get().clear_events();
  const std::string body = R"({ "id" : "call_rt",  "name":"open_pr", "arguments":{"number":12} })";
  Parked p(body, {"x-vantrel-secret: round-trip"});
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
  // The event payload is the raw request body as one JSON string, not a parsed object, so its
  // spacing and key order reach the page unchanged.
  EXPECT_EQ(World::get().events("corvin:tool-call")[0].payload, json(body));

  // resultJson is not checked as JSON: plain words are accepted, and the command answers null.
  auto first = call("corvin_tool_result", {{"id", "call_rt"}, {"resultJson", "plain words, not JSON"}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, nullptr);
  Answer a = p.answer();
  EXPECT_EQ(a.status, 200);
  // A delivered result is labelled application/json whatever its text is.
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.body, "plain words, not JSON");

  // Answering drops the id, so a second result for it fails. Each parked call is answered at most
  // once.
  auto second = call("corvin_tool_result", {{"id", "call_rt"}, {"resultJson", "{}"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "unknown-call-id");
}

TEST(ToolBridge, WaiterAnswersTheTimeoutBodyAndForgetsTheCall) {
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "slow"}}).ok);
  // This is a global, set before the request so that this call's wait uses it. 300 ms is well
  // inside the 20 s that answer() waits.
  vantrel::otel_receiver::tool_call_timeout_ms = 300;
  Parked p(tool_call("call_late"), {"x-vantrel-secret: slow"});
  Answer a = p.answer();
  // Restored straight away so that later tests do not time out after 300 ms.
  vantrel::otel_receiver::tool_call_timeout_ms = 60000;
  // A time-out is still a 200 with a JSON error body, so the caller gets a well-formed tool
  // answer.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"error\":\"timeout\"}");
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  // The waiter removed the call when it timed out, so a late result finds no such id.
  auto late = call("corvin_tool_result", {{"id", "call_late"}, {"resultJson", "{}"}});
  EXPECT_EQ(late.value, "unknown-call-id");
}

TEST(ToolBridge, ANewArmKeepsParkedCallsAndNoCallTakesAnotherOnesId) {
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "old-secret"}}).ok);
  World::get().clear_events();
  Parked earlier(tool_call("call_1", "github_connect"), {"x-vantrel-secret: old-secret"});
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));

  // The brain restarts with a new secret; the old one opens nothing any more.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "new-secret"}}).ok);
  // Re-arming replaces the secret: the old one now gets 403 at once, before any parking.
  EXPECT_EQ(post(receiver_port(), "/corvin/tool", tool_call("call_9"), {"x-vantrel-secret: old-secret"}).status, 403);
  Parked still_old(tool_call("call_2"), {"x-vantrel-secret: old-secret"});
  // The refusal comes without any result being sent, so answer() returns straight away.
  EXPECT_EQ(still_old.answer().status, 403);

  // A call under the id of one still parked would be handed that call's
  // result: it is refused at once, and the parked call is left as it was.
  Parked later(tool_call("call_1", "github_connect"), {"x-vantrel-secret: new-secret"});
  // The shorter wait still suffices because a duplicate id is refused at once rather than parked.
  Answer refused = later.answer(10s);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"error\":\"duplicate-call-id\"}");
  EXPECT_EQ(tool_calls(), 1u);
  // The result reaches the call parked under the old secret, so re-arming did not drop it.
  auto r = call("corvin_tool_result", {{"id", "call_1"}, {"resultJson", "{\"account\":\"octo\"}"}});
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(earlier.answer().body, "{\"account\":\"octo\"}");

  // Once answered, the id is free again and its next call gets its own result.
  Parked next(tool_call("call_1"), {"x-vantrel-secret: new-secret"});
  // The count is 2, not 1, because events were not cleared after the first call_1 was parked.
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2));
  ASSERT_TRUE(call("corvin_tool_result", {{"id", "call_1"}, {"resultJson", "{\"fresh\":1}"}}).ok);
  EXPECT_EQ(next.answer().body, "{\"fresh\":1}");
}

TEST(ToolBridge, CommandArgumentsAndUnknownIds) {
  // value carries the error text when the command fails.
  EXPECT_EQ(call("corvin_tool_result", {{"id", "nobody"}, {"resultJson", "{}"}}).value, "unknown-call-id");
  // An answered error leaves the bridge working.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "after-error"}}).ok);
  World::get().clear_events();
  Parked p(tool_call("call_after"), {"x-vantrel-secret: after-error"});
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
  EXPECT_TRUE(call("corvin_tool_result", {{"id", "call_after"}, {"resultJson", "{}"}}).ok);
  EXPECT_EQ(p.answer().body, "{}");

  // A missing key fails with a message that names both the command and the key.
  EXPECT_EQ(call("corvin_tool_result", {{"id", "x"}}).value,
            "command corvin_tool_result missing required key resultJson");
  // A wrong argument type is reported with the command name and the type found.
  EXPECT_EQ(call("corvin_bridge_arm", {{"secret", 5}}).value,
            "invalid args `secret` for command `corvin_bridge_arm`: invalid type: integer `5`, expected a string");
}

}  // namespace
