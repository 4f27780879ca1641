// What the receiver does with the bodies it is sent: gzip, other codings and
// content types, unpaired surrogate escapes, deep nesting, per-route limits,
// heads refused before their body, and the key order the page sees.
#include <gtest/gtest.h>

#include "platform/core/delivery.hpp"
#include <zlib.h>

#include "otel_receiver/body.hpp"
#include "otel_receiver/receiver.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;
using vantrel::otel_receiver::gunzip;
using vantrel::otel_receiver::InflateResult;
using vantrel::otel_receiver::mend_json_text;

// Gzip-compresses in one shot. Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer
// instead of a zlib wrapper. The buffer is sized from deflateBound plus slack so one Z_FINISH call
// can finish, and it is then trimmed to total_out.
std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Names of the recorded events in arrival order, so a case compares the whole sequence at once.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& e : World::get().events()) out.push_back(e.name);
  return out;
}

// The events the logs_export fixture produces: four turns followed by two tool events.
const std::vector<std::string> kTurnsThenTools = {"otel:turn", "otel:turn", "otel:turn",
                                                  "otel:turn", "otel:tool", "otel:tool"};

TEST(ReceiverBodies, GzipIsInflatedAndOtherCodingsAndProtobufAreRefused) {
  const uint16_t port = receiver_port();
  const std::string logs = read_file(World::get().fixture("otel/logs_export.json"));
  struct Case {
    const char* what;
    std::string url, body;
    std::vector<std::string> headers;
    int status;
    std::vector<std::string> events;
  } cases[] = {
      {"gzip logs", "/v1/logs", gzip(logs), {"Content-Encoding: gzip"}, 200, kTurnsThenTools},
      {"gzip in capitals", "/v1/logs", gzip(logs), {"Content-Encoding: GZIP"}, 200, kTurnsThenTools},
      {"identity", "/v1/logs", logs, {"Content-Encoding: identity"}, 200, kTurnsThenTools},
      {"gzip hook", "/hook", gzip(read_file(World::get().fixture("hooks/stop.json"))), {"Content-Encoding: gzip"}, 200,
       {"otel:assistant"}},
      {"truncated gzip", "/v1/logs", gzip(logs).substr(0, 200), {"Content-Encoding: gzip"}, 400, {}},
      {"not gzip at all", "/v1/logs", logs, {"Content-Encoding: gzip"}, 400, {}},
      {"brotli", "/v1/logs", logs, {"Content-Encoding: br"}, 415, {}},
      {"deflate", "/v1/metrics", "{}", {"Content-Encoding: deflate"}, 415, {}},
      {"two codings", "/v1/logs", logs, {"Content-Encoding: gzip, gzip"}, 415, {}},
      {"protobuf", "/v1/metrics", "\x0a\x02\x08\x01", {"Content-Type: application/x-protobuf"}, 415, {}},
  };
  for (const auto& c : cases) {
    // Events are cleared before each request, so names() reflects that request alone.
    World::get().clear_events();
    std::string request = "POST " + c.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + secret_line() + "\r\n";
    // JSON is declared only when a case sets no type itself, so the protobuf case sends its own
    // Content-Type and nothing else.
    bool typed = false;
    for (const auto& h : c.headers) {
      request += h + "\r\n";
      typed |= h.rfind("Content-Type", 0) == 0;
    }
    if (!typed) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    // Damaged or mislabelled gzip gets 400, while unsupported codings, stacked "gzip, gzip" and
    // protobuf get 415. Refused cases must produce no events.
    Answer a = http_exchange(port, request);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(names(), c.events) << c.what;
  }
}

TEST(ReceiverBodies, AGzipBombIsCutAtTheRouteLimit) {
  const uint16_t port = receiver_port();
  // 64 MiB of zeros in about 64 KiB.
  const std::string bomb = gzip(std::string(64 * 1024 * 1024, '0'));
  // The bomb is smaller than the route limit, so it passes any check on raw size, and only the
  // inflated size can trip the limit.
  ASSERT_LT(bomb.size(), vantrel::otel_receiver::kTelemetryBodyLimit);
  World::get().clear_events();
  Answer a = post(port, "/v1/logs", bomb, {"Content-Encoding: gzip"});
  // Refused as too large after inflating, and nothing from it reaches the event list.
  EXPECT_EQ(a.status, 413);
  EXPECT_TRUE(World::get().events().empty());
  std::string out;
  // With a 1 MiB cap, gunzip reports TooLarge and leaves out empty, so no partial output is kept.
  EXPECT_EQ(gunzip(bomb, 1 << 20, out), InflateResult::TooLarge);
  EXPECT_TRUE(out.empty());
  // And it is still there for the next export.
  EXPECT_EQ(post(port, "/v1/logs", read_file(World::get().fixture("otel/logs_export.json"))).status, 200);
  EXPECT_EQ(names(), kTurnsThenTools);
}

TEST(ReceiverBodies, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(["\ud83d"])", R"(["\ufffd"])"},
      {R"(["a\ud83dz"])", R"(["a\ufffdz"])"},
      {R"(["\ude80"])", R"(["\ufffd"])"},
      {R"(["\ud83d\ude80"])", R"(["\ud83d\ude80"])"},          // a pair stays
      {R"(["\ud83d\ud83d\ude80"])", R"(["\ufffd\ud83d\ude80"])"},  // high, then a pair
      {R"(["\\ud83d"])", R"(["\\ud83d"])"},                      // an escaped backslash, not an escape
      {R"(["\"\ud83d"])", R"(["\"\ufffd"])"},
      {R"({"\uD83D":1})", R"({"\ufffd":1})"},                    // keys too, any letter case
      {R"(["\ud83d\u0041"])", R"(["\ufffd\u0041"])"},
  };
  for (const auto& c : cases) {
    auto got = mend_json_text(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
    // The mended text must also parse; parse is called with exceptions off, so failure shows as a
    // discarded value.
    EXPECT_FALSE(vantrel::json::parse(*got, nullptr, false).is_discarded()) << c.in;
  }
  // 200 nested arrays are refused outright, while 200 brackets inside a string value are accepted.
  EXPECT_EQ(mend_json_text(std::string(200, '[') + std::string(200, ']')), std::nullopt);
  EXPECT_TRUE(mend_json_text("[\"" + std::string(200, '[') + "\"]"));  // brackets inside a text do not count
}

TEST(ReceiverBodies, AnUnpairedSurrogateLosesNothingElseOnAnyRoute) {
  const uint16_t port = receiver_port();
  // A prompt cut inside an emoji: both turns of the export must still come.
  std::string logs = read_file(World::get().fixture("otel/logs_export.json"));
  const std::string prompt = R"("fix the failing tests")";
  ASSERT_NE(logs.find(prompt), std::string::npos);
  // Swaps the fixture's prompt for one ending in a lone high surrogate escape.
  logs.replace(logs.find(prompt), prompt.size(), R"("ship it \ud83d")");
  World::get().clear_events();
  ASSERT_EQ(post(port, "/v1/logs", logs).status, 200);
  ASSERT_EQ(names(), kTurnsThenTools);
  // The lone escape arrives as the UTF-8 bytes of U+FFFD, and the rest of the same export still
  // decodes (costUsd below).
  EXPECT_EQ(World::get().events()[0].payload["userText"], "ship it \xEF\xBF\xBD");
  EXPECT_EQ(World::get().events()[1].payload["costUsd"], 0.0123);

  World::get().clear_events();
  ASSERT_EQ(post(port, "/hook", R"({"session_id":"s","hook_event_name":"Stop","last_assistant_message":"done \udc00"})").status,
            200);
  ASSERT_EQ(names(), std::vector<std::string>{"otel:assistant"});
  EXPECT_EQ(World::get().events()[0].payload["text"], "done \xEF\xBF\xBD");

  std::string metrics = read_file(World::get().fixture("otel/metrics_export.json"));
  // Replaces the six characters "3f1c" and its quotes with a value ending in a lone surrogate,
  // which must not cost any of the three usage events.
  metrics.replace(metrics.find("\"3f1c\""), 6, R"("3f\ud83d")");
  World::get().clear_events();
  ASSERT_EQ(post(port, "/v1/metrics", metrics).status, 200);
  EXPECT_EQ(World::get().events("otel:usage").size(), 3u);

  // Arms the bridge with the secret "surrogate". The tool route accepts only a request carrying it
  // in x-vantrel-secret.
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "surrogate"}}).ok);
  World::get().clear_events();
  const std::string body = R"({"id":"call_sur","name":"speak","arguments":{"text":"hi \ud83d"}})";
  int fd = connect_to(port);
  // The tool-call request is sent without reading its answer, because the answer only comes once
  // corvin_tool_result supplies it.
  send_bytes(fd, post_request("/corvin/tool", body, {"x-vantrel-secret: surrogate"}));
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 1));
  // Unlike the telemetry routes, the tool route forwards the body byte for byte, without mending
  // it.
  EXPECT_EQ(World::get().events("corvin:tool-call")[0].payload, body);  // passed on as posted
  ASSERT_TRUE(call("corvin_tool_result", {{"id", "call_sur"}, {"resultJson", "{\"ok\":true}"}}).ok);
  EXPECT_EQ(parse_answer(read_answer(fd)).body, "{\"ok\":true}");
  ::close(fd);
}

TEST(ReceiverBodies, DeepNestingAndOversizedBodiesCostLittle) {
  const uint16_t port = receiver_port();
  World::get().clear_events();
  // Deeper than any export: read as unusable, answered as usual.
  const std::string deep = std::string(500000, '[') + std::string(500000, ']');
  for (const char* url : {"/hook", "/v1/logs", "/v1/metrics"}) {
    Answer a = post(port, url, deep);
    EXPECT_EQ(a.status, 200) << url;
    EXPECT_EQ(a.body, "{}") << url;
  }
  EXPECT_TRUE(World::get().events().empty());
  // Past the telemetry routes' own limit, far below the server's.
  const std::string big = R"({"session_id":"s","last_assistant_message":")" +
                          std::string(vantrel::otel_receiver::kTelemetryBodyLimit, 'x') + "\"}";
  // Just past kTelemetryBodyLimit once the JSON wrapper is added, so /hook refuses it with 413.
  EXPECT_EQ(post(port, "/hook", big).status, 413);
  // Another route also answers 413 for a 100000-byte body.
  EXPECT_EQ(post(port, "/", std::string(100000, 'x')).status, 413);
  EXPECT_TRUE(World::get().events().empty());
}

TEST(ReceiverBodies, RefusedOnTheHeadBeforeAnyBodyIsSent) {
  const uint16_t port = receiver_port();
  ASSERT_TRUE(call("corvin_bridge_arm", {{"secret", "head-check"}}).ok);
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"page", "/hook", {"Origin: http://127.0.0.1:1234", secret_line()}, 403},
      {"hook without the run's secret", "/hook", {}, 401},
      {"logs with the bridge's secret", "/v1/logs", {"x-vantrel-secret: head-check"}, 401},
      {"tool call without secret", "/corvin/tool", {}, 403},
      {"tool call with another secret", "/corvin/tool", {"x-vantrel-secret: nope"}, 403},
      {"unknown coding", "/v1/logs", {"Content-Encoding: zstd", secret_line()}, 415},
  };
  for (const auto& c : cases) {
    int fd = connect_to(port);
    // Every head asks for 100-continue and declares a 3,000,000-byte body that is never sent, so
    // the status must come from the head alone.
    std::string head = "POST " + c.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n";
    for (const auto& h : c.headers) head += h + "\r\n";
    send_bytes(fd, head + "Content-Length: 3000000\r\n\r\n");
    // Reads until the receiver closes the connection, waiting at most 5 seconds.
    std::string raw = read_until_close(fd, 5s);
    ::close(fd);
    // The receiver must not invite the body before refusing it.
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos) << c.what;
    EXPECT_EQ(parse_answer(raw).status, c.status) << c.what;
  }
}

// What the page is handed: the payload's keys in the documented order.
struct RecordingSink : vantrel::platform::PageSink {
  // The mutex guards scripts, because post may run on the receiver's thread while the test reads
  // the scripts afterwards.
  std::mutex mutex;
  std::vector<std::string> scripts;
  void post(vantrel::platform::Delivery d) override {
    // The delivered callbacks are taken out before d is moved into the batch. They run after the
    // lock is released.
    auto callbacks = std::move(d.delivered);
    std::vector<vantrel::platform::Delivery> one;
    one.push_back(std::move(d));
    {
      std::lock_guard lock(mutex);
      // Keeps only the head of the script built for this single delivery, which holds the
      // serialized payload.
      scripts.push_back(vantrel::platform::build_hand_over(one).head);
    }
    for (auto& cb : callbacks)
      if (cb) cb();
  }
};

TEST(ReceiverBodies, EventPayloadsReachThePageInTheirKeyOrder) {
  const uint16_t port = receiver_port();
  RecordingSink sink;
  auto& events = World::get().app().events();
  // Routes deliveries to the local sink. It is detached again before the sink goes out of scope.
  events.set_sink(&sink);
  std::vector<uint64_t> ids;
  for (const char* name : {"otel:notification", "otel:session_end", "otel:usage"})
    ids.push_back(events.listen(name, 7));
  post(port, "/hook", R"({"session_id":"S","hook_event_name":"Notification","message":"m"})");
  // The hook body lists reason first, but the page must see sessionId first.
  post(port, "/hook", R"({"reason":"exit","session_id":"S","hook_event_name":"SessionEnd"})");
  post(port, "/v1/metrics", R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{"dataPoints":[{"attributes":[{"key":"session.id","value":{"stringValue":"S"}}],"asDouble":0.5}]}}]}]}]})");
  events.set_sink(nullptr);
  events.unlisten("otel:notification", ids[0]);
  events.unlisten("otel:session_end", ids[1]);
  events.unlisten("otel:usage", ids[2]);
  std::lock_guard lock(sink.mutex);
  ASSERT_EQ(sink.scripts.size(), 3u);
  EXPECT_NE(sink.scripts[0].find(R"({"sessionId":"S","message":"m"})"), std::string::npos) << sink.scripts[0];
  EXPECT_NE(sink.scripts[1].find(R"({"sessionId":"S","reason":"exit"})"), std::string::npos) << sink.scripts[1];
  // Fields the metric lacks appear as null or zeros, in their fixed order after sessionId.
  EXPECT_NE(sink.scripts[2].find(
                R"({"sessionId":"S","model":null,"tokensInput":0,"tokensOutput":0,"cacheRead":0,"cacheCreation":0,"costUsd":0.5})"),
            std::string::npos)
      << sink.scripts[2];
}

}  // namespace

namespace {

TEST(ReceiverBodies, IdleAndTricklingClientsNeverCrowdOutPosts) {
  const uint16_t port = receiver_port();
  // More idle and trickling connections than the receiver keeps at once.
  std::vector<int> hogs;
  // 300 connections: even-numbered ones stay silent, and odd ones send a head promising 100 bytes
  // but deliver only "{".
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0) << i;
    if (i % 2) send_bytes(fd, "POST /hook HTTP/1.1\r\n" + secret_line() + "\r\nContent-Length: 100\r\n\r\n{");
    hogs.push_back(fd);
  }
  // Gives the receiver time to accept the hogs before the real posts.
  std::this_thread::sleep_for(200ms);
  World::get().clear_events();
  for (int i = 0; i < 5; ++i) {
    // Each genuine post must still get 200 within 5 seconds despite the held connections.
    Answer a = post(port, "/hook", R"({"session_id":"crowded","hook_event_name":"SessionEnd"})", {}, 5s);
    EXPECT_EQ(a.status, 200) << i;
  }
  EXPECT_EQ(World::get().events("otel:session_end").size(), 5u);
  for (int fd : hogs) ::close(fd);
}

}  // namespace
