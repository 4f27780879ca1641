// The receiver behind `otel_receiver_port`: one start, routing by URL text,
// the default answer, refused browser posts and bad input.
#include <gtest/gtest.h>

#include <thread>

#include "otel_receiver/receiver.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

// Keeps the names in arrival order, so comparisons check order and repeats, not just which names
// appear.
std::vector<std::string> names(const std::vector<Recorded>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

TEST(Receiver, StartsOnceAndEveryStarterAnswersTheSamePort) {
  ::testing::internal::CaptureStderr();
  // Both calls must return the same port, and arming the bridge must answer with that port too.
  uint16_t first = receiver_port();
  uint16_t second = receiver_port();
  auto hook = call("otel_hook_settings_path");
  auto arm = call("corvin_bridge_arm", {{"secret", "s"}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, second);
  ASSERT_TRUE(hook.ok) << hook.value;
  ASSERT_TRUE(arm.ok) << arm.value;
  EXPECT_EQ(arm.value, first);
  const std::string line = "[vantrel-desktop] otel receiver listening on 127.0.0.1:" + std::to_string(first) + "\n";
  size_t count = 0;
  // Counts each occurrence by searching again one character past the last match.
  for (size_t at = err.find("otel receiver listening"); at != std::string::npos;
       at = err.find("otel receiver listening", at + 1))
    ++count;
  EXPECT_LE(count, 1u);  // none when an earlier test of this process started it
  if (count) EXPECT_NE(err.find(line), std::string::npos) << err;
}

TEST(Receiver, RoutesByTheTextTheUrlContains) {
  const uint16_t port = receiver_port();
  const std::string metrics = read_file(World::get().fixture("otel/metrics_export.json"));
  const std::string logs = read_file(World::get().fixture("otel/logs_export.json"));
  const std::string stop = read_file(World::get().fixture("hooks/stop.json"));
  // The logs fixture is expected to give four turn events followed by two tool events, in that
  // order.
  const std::vector<std::string> turns_then_tools = {"otel:turn", "otel:turn", "otel:turn", "otel:turn",
                                                     "otel:tool", "otel:tool"};
  struct Case {
    std::string method, url, body;
    std::vector<std::string> events;
  } cases[] = {
      {"POST", "/v1/metrics", metrics, {"otel:usage", "otel:usage", "otel:usage"}},
      {"GET", "/v1/metrics", "", {}},
      {"POST", "/v1/metrics/v1/logs", logs, {}},  // metrics first: a logs body yields nothing there
      {"POST", "/v1/metrics/v1/logs", metrics, {"otel:usage", "otel:usage", "otel:usage"}},
      {"POST", "/v1/logs?since=1", logs, turns_then_tools},
      {"PUT", "/prefix/v1/logs", logs, turns_then_tools},  // the method is not looked at
      {"POST", "/api/hook?from=curl", stop, {"otel:assistant"}},
      {"POST", "/", stop, {}},
      {"POST", "/v1/metrics", "{not json", {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so each comparison sees only the events from that request.
    World::get().clear_events();
    // secret_line() supplies the header line that gets past the receiver's secret check, so each
    // post reaches its route. Content-Length is taken from the body size.
    std::string request = c.method + " " + c.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + secret_line() +
                          "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    Answer a = http_exchange(port, request);
    EXPECT_EQ(a.status, 200) << c.url;
    // Every case, including "/" and the unparsable body, gets the same empty JSON object. Only the
    // events differ.
    EXPECT_EQ(a.body, "{}") << c.url;
    EXPECT_EQ(a.header("Content-Type"), "application/json") << c.url;
    // The answer follows the route's events.
    EXPECT_EQ(names(World::get().events()), c.events) << c.method << " " << c.url;
  }
}

TEST(Receiver, InterimContinueThenTheFinalAnswer) {
  const uint16_t port = receiver_port();
  const std::string body = read_file(World::get().fixture("hooks/notification.json"));
  World::get().clear_events();
  int fd = connect_to(port);
  send_bytes(fd, "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\n" + secret_line() +
                     "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // The interim answer arrives before any body byte is sent.
  EXPECT_EQ(read_until(fd, "\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
  send_bytes(fd, body);
  Answer a = parse_answer(read_answer(fd));
  ::close(fd);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(names(World::get().events()), std::vector<std::string>{"otel:notification"});
}

TEST(Receiver, RequestsFromWebPagesAreRefusedOnEveryRoute) {
  const uint16_t port = receiver_port();
  // Arming with "page-test" means the page's posts carry a valid bridge secret, so the 403 is
  // caused by the Origin header alone.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "page-test"}}).ok);
  const std::string stop = read_file(World::get().fixture("hooks/stop.json"));
  const std::string logs = read_file(World::get().fixture("otel/logs_export.json"));
  World::get().clear_events();
  for (const auto& [url, body] : std::vector<std::pair<std::string, std::string>>{
           {"/hook", stop}, {"/v1/logs", logs}, {"/v1/metrics", "{}"}, {"/", ""},
           {"/corvin/tool", R"({"id":"call_1","name":"speak","arguments":{}})"}}) {
    // An Origin header gets 403 "forbidden" on every route, including the tool route.
    Answer a = post(port, url, body, {"Origin: https://evil.example", "x-vantrel-secret: page-test"});
    EXPECT_EQ(a.status, 403) << url;
    EXPECT_EQ(a.body, "forbidden") << url;
  }
  // A lower-case "origin" field with the value "null" is refused too.
  Answer null_origin = post(port, "/hook", stop, {"origin: null"});
  EXPECT_EQ(null_origin.status, 403);
  // None of the refused posts produced an event.
  EXPECT_TRUE(World::get().events().empty());
}

// Another local account can find the port and read session ids in argv:
// what it posts without this run's secret is refused and reaches no one.
TEST(Receiver, PostsWithoutTheRunsSecretAreRefusedAndUnseen) {
  const uint16_t port = receiver_port();
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "bridge-only"}}).ok);
  // The run's own receiver secret, used below both to build forgeries and to make accepted posts.
  const std::string secret = vantrel::otel_receiver::receiver_secret(World::get().app());
  const std::string logs = read_file(World::get().fixture("otel/logs_export.json"));
  const std::string metrics = read_file(World::get().fixture("otel/metrics_export.json"));
  auto hook = [](const char* name) { return read_file(World::get().fixture(std::string("hooks/") + name)); };
  const std::vector<std::pair<std::string, std::string>> posts = {
      {"/v1/logs", logs},
      {"/v1/metrics", metrics},
      {"/hook", hook("stop.json")},
      {"/hook", hook("notification.json")},
      {"/hook", hook("session_end.json")},
      {"/hook", hook("post_tool_use_ask.json")},
      {"/", hook("stop.json")},
  };
  // Same length as the secret, differing only in its first character, so a length check alone
  // cannot reject it.
  std::string wrong = secret;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Every forgery is tried on every post. The secret is absent, wrong, empty, a 32-character
  // prefix, or one character too long. A wrong value comes in the first of two fields, the
  // bridge's secret appears under both names, or the secret sits under another header.
  const std::vector<std::pair<const char*, std::vector<std::string>>> forgeries = {
      {"no secret", {}},
      {"wrong secret", {"x-vantrel-receiver-secret: " + wrong}},
      {"empty", {"x-vantrel-receiver-secret: "}},
      {"prefix", {"x-vantrel-receiver-secret: " + secret.substr(0, 32)}},
      {"longer", {"x-vantrel-receiver-secret: " + secret + "0"}},
      {"only the first field counts", {"x-vantrel-receiver-secret: " + wrong, "x-vantrel-receiver-secret: " + secret}},
      {"the bridge's secret", {"x-vantrel-secret: bridge-only", "x-vantrel-receiver-secret: bridge-only"}},
      {"under another name", {"authorization: Bearer " + secret}},
  };
  World::get().clear_events();
  for (const auto& [what, headers] : forgeries) {
    for (const auto& [url, body] : posts) {
      Answer a = post(port, url, body, headers, 10s, Sender::Forged);
      EXPECT_EQ(a.status, 401) << what << " " << url;
      EXPECT_EQ(a.body, "unauthorized") << what << " " << url;
    }
    // Also in the query, where a URL would put it.
    Answer q = post(port, "/hook?x-vantrel-receiver-secret=" + secret, hook("stop.json"), headers, 10s, Sender::Forged);
    EXPECT_EQ(q.status, 401) << what;
  }
  // The streamed name is evaluated only when the check fails, which means an event exists, so
  // indexing the first event stays in range.
  EXPECT_TRUE(World::get().events().empty()) << World::get().events()[0].name;

  // The same posts with the secret, its header name in capitals, are served.
  for (const auto& [url, body] : posts)
    EXPECT_EQ(post(port, url, body, {"X-Vantrel-Receiver-Secret: " + secret}, 10s, Sender::Forged).status, 200) << url;
  // stop.json goes to both /hook and /, but / yields no events, so only one assistant event is
  // expected.
  EXPECT_EQ(World::get().events("otel:notification").size(), 1u);
  EXPECT_EQ(World::get().events("otel:question").size(), 1u);
  EXPECT_EQ(World::get().events("otel:session_end").size(), 1u);
  EXPECT_EQ(World::get().events("otel:assistant").size(), 1u);
  EXPECT_FALSE(World::get().events("otel:turn").empty());
  EXPECT_FALSE(World::get().events("otel:usage").empty());
}

TEST(Receiver, BadInputNeverBlocksOrBreaksIt) {
  const uint16_t port = receiver_port();
  World::get().clear_events();
  // Each body is malformed in a different way: invalid UTF-8, overlong bytes, an array, a bare
  // number, a missing or non-numeric-typed session id, metrics of the wrong shape, or attributes
  // given as an object. All must get 200 "{}" and produce no event.
  struct Case {
    std::string url, body;
  } cases[] = {
      {"/hook", std::string("{\"session_id\":\"s\",\"last_assistant_message\":\"\xff\xfe\"}")},  // not UTF-8
      {"/v1/logs", std::string("\xc0\xaf{}", 4)},
      {"/hook", "[1,2,3]"},
      {"/hook", "42"},
      {"/hook", R"({"hook_event_name":"Stop","last_assistant_message":"no session"})"},
      {"/hook", R"({"session_id":7,"hook_event_name":"Stop"})"},
      {"/v1/metrics", R"({"resourceMetrics":"wrong shape"})"},
      {"/v1/logs", R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"attributes":{"key":"x"}}]}]}]})"},
  };
  for (const auto& c : cases) {
    Answer a = post(port, c.url, c.body);
    EXPECT_EQ(a.status, 200) << c.url;
    EXPECT_EQ(a.body, "{}");
  }
  EXPECT_TRUE(World::get().events().empty());

  // A garbage request line gets 400 from the server before any route sees it.
  EXPECT_EQ(http_exchange(port, "\x01\x02garbage\r\n\r\n").status, 400);
  int slow = connect_to(port);
  // This head never finishes, yet the next post is served and yields exactly its own event.
  send_bytes(slow, "POST /hook HTTP/1.1\r\n" + secret_line() + "\r\n");  // never finishes
  Answer after = post(port, "/hook", read_file(World::get().fixture("hooks/session_end.json")));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(names(World::get().events()), std::vector<std::string>{"otel:session_end"});
  ::close(slow);
}

TEST(Receiver, TwoMegabyteHookPostThroughTheHookCommand) {
  auto path = call("otel_hook_settings_path");
  ASSERT_TRUE(path.ok) << path.value;
  json settings = json::parse(read_file(path.value.get<std::string>()));
  // The Stop hook's command is read from the settings file the receiver wrote. It is then run with
  // the payload, and it must exit with 0.
  const std::string command = settings["hooks"]["Stop"][0]["hooks"][0]["command"];
  // 2 × 1024 × 1024 = 2,097,152 characters, all of which must arrive in the event's text.
  const std::string text(2 * 1024 * 1024, 'x');
  json payload = {{"session_id", "s-big"}, {"hook_event_name", "Stop"}, {"last_assistant_message", text}};
  World::get().clear_events();
  // curl posts it as a form, with an interim-continue handshake for a body this size.
  ASSERT_EQ(run_shell(command, payload.dump()), 0);
  auto events = World::get().events("otel:assistant");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["sessionId"], "s-big");
  EXPECT_EQ(events[0].payload["text"].get<std::string>().size(), text.size());
}

TEST(Receiver, ParkedToolCallsDoNotDelayOtherPosts) {
  const uint16_t port = receiver_port();
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "parked"}}).ok);
  World::get().clear_events();
  std::vector<int> parked;
  // Ten tool calls, each on its own connection with the bridge secret, wait for results that are
  // only delivered later.
  for (int i = 0; i < 10; ++i) {
    parked.push_back(connect_to(port));
    send_bytes(parked.back(), post_request("/corvin/tool",
                                           json{{"id", "park_" + std::to_string(i)}, {"name", "speak"},
                                                {"arguments", json::object()}}.dump(),
                                           {"x-vantrel-secret: parked"}));
  }
  // Makes sure all ten calls are waiting before the metrics post, so the post really competes with
  // them.
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 10));
  // All ten still wait (the waiters hold them up to 60 s); a metrics post is answered now.
  Answer a = post(port, "/v1/metrics", read_file(World::get().fixture("otel/metrics_export.json")), {}, 10s);
  EXPECT_EQ(a.status, 200);
  // The metrics fixture yields three usage events, as it does in the routing test.
  EXPECT_EQ(World::get().events("otel:usage").size(), 3u);
  for (int i = 0; i < 10; ++i) {
    // Each result is matched to its call by id and becomes that connection's answer body.
    auto r = call("corvin_tool_result", {{"id", "park_" + std::to_string(i)}, {"resultJson", "{\"n\":" + std::to_string(i) + "}"}});
    EXPECT_TRUE(r.ok) << r.value;
  }
  for (int i = 0; i < 10; ++i) {
    // Reading the sockets in order shows each one got the result sent for its own id. For example,
    // park_3 receives {"n":3}.
    Answer answer = parse_answer(read_answer(parked[i]));
    ::close(parked[i]);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"n\":" + std::to_string(i) + "}");
  }
}

}  // namespace
