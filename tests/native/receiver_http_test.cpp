// The receiver's HTTP/1.1 server on raw sockets: framing, interim answers,
// limits and clients that misbehave.
#include <gtest/gtest.h>

#include <thread>

#include "otel_receiver/http_server.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;
namespace http = vantrel::otel_receiver::http;

// A server whose consumer echoes the target and the body back; requests to
// "/park" are held until the test lets them go. Heads to "/refuse" are
// refused by the screen, and "/small" takes 10 body bytes at most.
class EchoServer : public ::testing::Test {
 protected:
  // Virtual so TightBuffers can start from these values and tighten them. The numbers fit the
  // tests: a 5000-byte header is over max_head of 4096, 1 << 20 allows 1,048,576 body bytes, four
  // connections make the cap that the crowding tests fill, and both 800 ms timeouts end well
  // inside the 5 s and 10 s reads.
  virtual http::Limits limits() {
    http::Limits limits;
    limits.max_head = 4096;
    limits.max_body = 1 << 20;
    limits.max_connections = 4;
    limits.request_timeout = 800ms;
    limits.idle_timeout = 800ms;
    // The screen sees only the head, before any body byte is read. A default Verdict lets the
    // request through, since every other target here is answered 200.
    limits.screen = [](const http::Request& head) {
      http::Verdict v;
      if (head.target == "/refuse") {
        v.status = 403;
        v.body = "forbidden";
      }
      // A per-route cap below the server-wide max_body. Ten bytes pass and eleven are answered
      // 413, whether they are announced by Content-Length or reached through chunks.
      if (head.target == "/small") v.max_body = 10;
      return v;
    };
    return limits;
  }
  void SetUp() override {
    // Port 0 lets the system choose a free port, which port() then reports to each test.
    server_ = http::Server::bind("127.0.0.1", 0, 16, limits());
    consumer_ = std::thread([this] {
      // receive() yields an empty value once stop() has been called, which ends this loop and lets
      // TearDown join the thread.
      while (auto r = server_->receive()) {
        // Parked requests are moved out under the mutex and left unanswered, so their connections
        // wait until release_parked or TearDown.
        if (r->target == "/park") {
          std::lock_guard lock(mutex_);
          parked_.push_back(std::move(*r));
          continue;
        }
        // The echo is "METHOD target\nbody". For "POST /v1/logs?x=1" with body "hello" that is 17
        // + 1 + 5 = 23 bytes, the Content-Length the first test checks.
        r->respond(200, "text/plain", r->method + " " + r->target + "\n" + r->body);
      }
    });
  }
  void TearDown() override {
    // stop() must come first: it ends receive(), and without it join() would wait forever. parked_
    // is cleared only after the join, when no other thread writes to it.
    server_->stop();
    consumer_.join();
    std::lock_guard lock(mutex_);
    parked_.clear();
  }
  uint16_t port() const { return server_->port(); }
  // Locked because the consumer thread pushes into parked_ while a test polls this count.
  size_t parked() {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }
  void release_parked() {
    std::lock_guard lock(mutex_);
    for (auto& r : parked_) r.respond(200, "text/plain", "released");
    parked_.clear();
  }

  std::unique_ptr<http::Server> server_;
  std::thread consumer_;
  // Guards parked_, which both the consumer thread and the test thread touch.
  std::mutex mutex_;
  std::vector<http::Request> parked_;
};

// One byte per send, with 1 ms pauses, forces the server to build the request line, headers and
// body across many reads. The query string must stay part of the target.
TEST_F(EchoServer, RequestWrittenByteByByte) {
  int fd = connect_to(port());
  const std::string request = "POST /v1/logs?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello";
  for (char c : request) {
    ASSERT_TRUE(send_bytes(fd, std::string(1, c)));
    std::this_thread::sleep_for(1ms);
  }
  Answer a = parse_answer(read_answer(fd));
  ::close(fd);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /v1/logs?x=1\nhello");
  EXPECT_EQ(a.header("Content-Type"), "text/plain");
  // An HTTP/1.1 request without "Connection: close" keeps the connection open, and the answer says
  // so.
  EXPECT_EQ(a.header("Connection"), "keep-alive");
  EXPECT_EQ(a.header("Content-Length"), "23");
}

TEST_F(EchoServer, KeptAliveAcrossRequestsUnlessTheClientCloses) {
  int fd = connect_to(port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_bytes(fd, "POST /n" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 1\r\n\r\n" +
                                   std::to_string(i)));
    Answer a = parse_answer(read_answer(fd, 5s));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "POST /n" + std::to_string(i) + "\n" + std::to_string(i));
  }
  // Pipelined: answered in order on the same connection.
  ASSERT_TRUE(send_bytes(fd, "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /c HTTP/1.1\r\n"
                             "Connection: close\r\n\r\n"));
  std::string rest = read_until_close(fd, 5s);
  ::close(fd);
  // Comparing the three offsets proves the pipelined answers come back in request order. The body
  // "hi" runs straight into "GET /c", so Content-Length alone separates the two requests.
  size_t a = rest.find("GET /a\n"), b = rest.find("POST /b\nhi"), c = rest.find("GET /c\n");
  ASSERT_NE(a, std::string::npos) << rest;
  ASSERT_NE(b, std::string::npos) << rest;
  ASSERT_NE(c, std::string::npos) << rest;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(rest.find("Connection: close"), std::string::npos);

  // HTTP/1.0 closes after its answer.
  fd = connect_to(port());
  // A 1.0 request without a Connection header is answered and then closed, so reading until close
  // ends promptly.
  send_bytes(fd, "GET /old HTTP/1.0\r\n\r\n");
  Answer old = parse_answer(read_until_close(fd, 5s));
  ::close(fd);
  EXPECT_EQ(old.body, "GET /old\n");
  EXPECT_EQ(old.header("Connection"), "close");
}

TEST_F(EchoServer, ChunkedBodiesWithExtensionsAndTrailers) {
  int fd = connect_to(port());
  // "Chunked" in mixed case must still be recognised and the ";name=v" extension ignored. The
  // first chunk is split after "hel", so the server must resume mid-chunk after the 20 ms pause.
  send_bytes(fd, "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhel");
  std::this_thread::sleep_for(20ms);
  // Size A is hex for 10, which matches " 012345678" with its leading space. The trailer field is
  // read but kept out of the body.
  send_bytes(fd, "lo\r\nA\r\n 012345678\r\n0\r\nX-Trailer: t\r\n\r\n");
  Answer a = parse_answer(read_until_close(fd));
  ::close(fd);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /c\nhello 012345678");
}

TEST_F(EchoServer, InterimContinueBeforeTheBodyInAnyLetterCase) {
  for (const char* expect : {"100-continue", "100-Continue", "100-CONTINUE"}) {
    int fd = connect_to(port());
    send_bytes(fd, std::string("POST /hook HTTP/1.1\r\nExpect: ") + expect + "\r\nContent-Length: 4\r\n\r\n");
    // The body is held back until the interim answer arrived.
    std::string interim = read_until(fd, "\r\n\r\n", 5s);
    // The interim answer is exactly this line with no headers, and it arrives before the body is
    // sent.
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n") << expect;
    send_bytes(fd, "body");
    Answer a = parse_answer(read_answer(fd));
    ::close(fd);
    EXPECT_EQ(a.status, 200) << expect;
    EXPECT_EQ(a.body, "POST /hook\nbody");
  }
}

// Repeated or listed Content-Length values pass only when all agree: "3, 3" plus 3 gives 200.
// Disagreement, signs, trailing letters, or a length beside Transfer-Encoding give 400. An unknown
// coding gives 501 even when chunked comes last. An unknown Expect gives 417, and folded, spaced
// or colonless lines give 400. A length too long for any integer gives 413.
TEST_F(EchoServer, UnusableFramingGetsAClearStatus) {
  struct Case {
    std::string head;
    std::string body;
    int status;
  } cases[] = {
      {"Content-Length: 12a", "", 400},
      {"Content-Length: -1", "", 400},
      {"Content-Length: +3", "abc", 400},
      {"Content-Length: 3\r\nContent-Length: 4", "abcd", 400},
      {"Content-Length: 3, 4", "abcd", 400},
      {"Content-Length: 3, 3\r\nContent-Length: 3", "abc", 200},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked", "abc", 400},
      {"Transfer-Encoding: gzip", "", 501},
      {"Transfer-Encoding: gzip, chunked", "0\r\n\r\n", 501},
      {"Transfer-Encoding: chunked", "zz\r\nab\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked", "2\r\nabXX0\r\n\r\n", 400},
      {"Expect: 200-ok\r\nContent-Length: 1", "a", 417},
      {" Folded: line", "", 400},
      {"Bad Name: x", "", 400},
      {"NoColon", "", 400},
      {"Content-Length: 99999999999999999999999", "", 413},
  };
  for (const auto& c : cases) {
    Answer a = http_exchange(port(), "POST /x HTTP/1.1\r\nHost: a\r\n" + c.head + "\r\n\r\n" + c.body, 5s);
    EXPECT_EQ(a.status, c.status) << c.head;
    if (c.status >= 400) EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=UTF-8") << c.head;
  }
}

TEST_F(EchoServer, GarbageAndForeignProtocols) {
  struct Case {
    std::string bytes;
    int status;
  } cases[] = {
      {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15), 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"\r\n\r\n", 400},
      {std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400},
  };
  // Each malformed or foreign request line gets its status at once instead of leaving the
  // connection waiting. An unsupported version gets 505.
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port(), c.bytes, 5s).status, c.status);
}

TEST_F(EchoServer, OversizedHeadAndBody) {
  // Head past the limit, with or without its end.
  std::string big_header = "X-Big: " + std::string(5000, 'a');
  // 5000 header bytes are over max_head of 4096, so 431 comes back even when the head never
  // reaches its blank line.
  EXPECT_EQ(http_exchange(port(), "GET / HTTP/1.1\r\n" + big_header + "\r\n\r\n").status, 431);
  EXPECT_EQ(http_exchange(port(), "GET / HTTP/1.1\r\n" + big_header).status, 431);

  // Announced body past the limit: refused before any interim answer.
  int fd = connect_to(port());
  // 2,000,000 announced bytes are over the 1,048,576 limit. The check runs before the interim
  // answer, so no "100 Continue" appears.
  send_bytes(fd, "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n");
  std::string raw = read_until_close(fd, 5s);
  ::close(fd);
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
  EXPECT_EQ(parse_answer(raw).status, 413);

  // Chunked body that grows past the limit.
  std::string chunks;
  // Each chunk size "10000" is hex for 65,536 bytes. Twenty chunks make 1,310,720 bytes, so the
  // limit is passed during the seventeenth chunk.
  for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  fd = connect_to(port());
  send_bytes(fd, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The body is written from another thread because the server may stop reading once it answers
  // 413, which would block a send. shutdown makes that blocked send fail, so the writer can be
  // joined.
  std::thread writer([&] { send_bytes(fd, chunks + "0\r\n\r\n"); });
  raw = read_until_close(fd, 5s);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  EXPECT_EQ(parse_answer(raw).status, 413);
}

TEST_F(EchoServer, SlowClientTimesOutWithoutBlockingOthers) {
  int slow = connect_to(port());
  // Another connection is served while this head stays open. The slow connection then gets 408
  // from the 800 ms request timeout.
  send_bytes(slow, "POST /v1/metrics HTTP/1.1\r\nHost: a\r\n");  // never finishes its head
  Answer quick = http_exchange(port(), "GET /quick HTTP/1.1\r\n\r\n", 5s);
  EXPECT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body, "GET /quick\n");
  EXPECT_EQ(parse_answer(read_until_close(slow, 10s)).status, 408);
  ::close(slow);

  // A body that stalls half-way.
  int stalled = connect_to(port());
  // Only three of the ten announced body bytes arrive, so the stall also ends in 408.
  send_bytes(stalled, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(parse_answer(read_until_close(stalled, 10s)).status, 408);
  ::close(stalled);
}

TEST_F(EchoServer, ATrickleIsCutOffByTheWholeRequestDeadline) {
  // One byte every 100 ms is never idle long, yet the request must end in time.
  int fd = connect_to(port());
  send_bytes(fd, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
  std::string got;
  // Up to 40 rounds of about 100 ms each, roughly 4 s in all, with one byte sent per round. The
  // body owes 100 bytes, so it never completes and any answer must come from the deadline. The
  // loop stops at the first readable data or when a send fails.
  for (int i = 0; i < 40 && got.empty(); ++i) {
    if (!send_bytes(fd, "x")) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) got = read_until_close(fd, 2s);
  }
  ::close(fd);
  EXPECT_EQ(parse_answer(got).status, 408) << got;
}

TEST_F(EchoServer, IdleAndTricklingConnectionsMakeRoomForPosts) {
  // Four connections fill the cap: two idle, two trickling a head.
  std::vector<int> hogs;
  // Four connections match max_connections. The last two send an unfinished "GET", so both idle
  // and half-sent heads are covered.
  for (int i = 0; i < 4; ++i) {
    hogs.push_back(connect_to(port()));
    if (i >= 2) send_bytes(hogs.back(), "GET");
  }
  std::this_thread::sleep_for(100ms);  // let the server take them all
  // Each of the six posts gets 200 only if the server frees a slot held by one of the four hogs.
  for (int i = 0; i < 6; ++i) {
    Answer a = http_exchange(port(), "POST /post HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", 5s);
    EXPECT_EQ(a.status, 200) << i;
    EXPECT_EQ(a.body, "POST /post\nok");
  }
  for (int fd : hogs) ::close(fd);
}

TEST_F(EchoServer, OnlyConnectionsWaitingForAnswersFillTheCap) {
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(connect_to(port()));
    send_bytes(waiting.back(), "GET /park HTTP/1.1\r\n\r\n");
  }
  // Waits up to 200 × 10 ms = 2 s for the consumer to park all four.
  for (int i = 0; i < 200 && parked() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(parked(), 4u);
  Answer a = http_exchange(port(), "GET / HTTP/1.1\r\n\r\n", 5s);
  // These four hold complete requests that are waiting for answers, so their slots are not given
  // up and the newcomer gets 503.
  EXPECT_EQ(a.status, 503);
  release_parked();
  for (int fd : waiting) {
    EXPECT_EQ(parse_answer(read_answer(fd, 5s)).body, "released");
    ::close(fd);
  }
  EXPECT_EQ(http_exchange(port(), "GET / HTTP/1.1\r\n\r\n", 5s).status, 200);
}

TEST_F(EchoServer, HeadsAreScreenedBeforeAnyBodyIsRead) {
  // Refused while its body is still unsent, and without an interim answer.
  int fd = connect_to(port());
  // 500,000 bytes are under max_body, so the 403 comes from the screen alone. It is sent before
  // the body and without an interim answer.
  send_bytes(fd, "POST /refuse HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 500000\r\n\r\n");
  std::string raw = read_until_close(fd, 5s);
  ::close(fd);
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
  Answer refused = parse_answer(raw);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "forbidden");

  // A route's own limit, announced or chunked.
  EXPECT_EQ(http_exchange(port(), "POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n01234567890", 5s).status, 413);
  EXPECT_EQ(http_exchange(port(), "POST /small HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", 5s).status, 200);
  // Chunk size b is hex for 11, one byte over the 10-byte route cap.
  EXPECT_EQ(http_exchange(port(), "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n01234567890\r\n0\r\n\r\n",
                          5s)
                .status,
            413);
}

class TightBuffers : public EchoServer {
 protected:
  // Keeps every base limit. It adds a 1,000,000-byte budget for body bytes held across all
  // connections and lowers the per-request limit to 600,000 bytes.
  http::Limits limits() override {
    http::Limits l = EchoServer::limits();
    l.max_body = 600 * 1000;
    l.max_buffered = 1000 * 1000;
    return l;
  }
};

TEST_F(TightBuffers, BytesHeldAcrossConnectionsAreCapped) {
  // One client holds most of the budget with a body it does not finish.
  int holder = connect_to(port());
  // Sends 580,000 of the 590,000 announced bytes, so this request stays unfinished and keeps its
  // bytes held.
  send_bytes(holder, "POST / HTTP/1.1\r\nContent-Length: 590000\r\n\r\n" + std::string(580000, 'h'));
  std::this_thread::sleep_for(200ms);
  // A second large body does not fit beside it; a small one does.
  EXPECT_EQ(http_exchange(port(), "POST / HTTP/1.1\r\nContent-Length: 500000\r\n\r\n" + std::string(500000, 'b'), 5s).status,
            503);
  // The 500,000-byte post before this is under max_body but does not fit beside the holder, since
  // 580,000 + 500,000 is over 1,000,000, so it gets 503. A single byte still fits.
  EXPECT_EQ(http_exchange(port(), "POST /s HTTP/1.1\r\nContent-Length: 1\r\n\r\ns", 5s).status, 200);
  // The last 10,000 bytes complete the 590,000 announced, so the holder is answered.
  send_bytes(holder, std::string(10000, 'h'));
  EXPECT_EQ(parse_answer(read_answer(holder, 5s)).status, 200);
  ::close(holder);
  // Once it is answered the budget is free again.
  EXPECT_EQ(http_exchange(port(), "POST / HTTP/1.1\r\nContent-Length: 500000\r\n\r\n" + std::string(500000, 'b'), 5s).status,
            200);
}

TEST(HttpServer, StopEndsReceiveAndBindFailsWithAMessage) {
  // Without a Limits argument the server uses its defaults. receive() blocks in the waiter until
  // stop() makes it return empty.
  auto server = http::Server::bind("127.0.0.1", 0, 4);
  std::thread waiter([&] { EXPECT_FALSE(server->receive().has_value()); });
  std::this_thread::sleep_for(20ms);
  server->stop();
  waiter.join();

  auto first = http::Server::bind("127.0.0.1", 0, 4);
  try {
    // Binding again to the port the first server still holds throws std::runtime_error with
    // "failed to bind" in its message. FAIL is reached only if that bind succeeds.
    auto second = http::Server::bind("127.0.0.1", first->port(), 4);
    FAIL() << "bound the same port twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("failed to bind"), std::string::npos) << e.what();
  }
}

}  // namespace
