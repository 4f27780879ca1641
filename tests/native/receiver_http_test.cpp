// The receiver's HTTP/1.1 server on raw sockets: framing, interim answers,
// limits and clients that misbehave.
#include <gtest/gtest.h>

#include <thread>

#include "otel_receiver/http_server.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;
namespace http = vantrel::otel_receiver::http;

// A server whose consumer echoes the target and the body back.
class EchoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    http::Limits limits;
    limits.max_head = 4096;
    limits.max_body = 1 << 20;
    limits.max_connections = 4;
    limits.head_timeout = 800ms;
    limits.idle_timeout = 800ms;
    server_ = http::Server::bind("127.0.0.1", 0, 16, limits);
    consumer_ = std::thread([this] {
      while (auto r = server_->receive()) r->respond(200, "text/plain", r->method + " " + r->target + "\n" + r->body);
    });
  }
  void TearDown() override {
    server_->stop();
    consumer_.join();
  }
  uint16_t port() const { return server_->port(); }

  std::unique_ptr<http::Server> server_;
  std::thread consumer_;
};

TEST_F(EchoServer, RequestWrittenByteByByte) {
  int fd = connect_to(port());
  const std::string request = "POST /v1/logs?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello";
  for (char c : request) {
    ASSERT_TRUE(send_bytes(fd, std::string(1, c)));
    std::this_thread::sleep_for(1ms);
  }
  Answer a = parse_answer(read_until_close(fd));
  ::close(fd);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /v1/logs?x=1\nhello");
  EXPECT_EQ(a.header("Content-Type"), "text/plain");
  EXPECT_EQ(a.header("Connection"), "close");
  EXPECT_EQ(a.header("Content-Length"), "23");
}

TEST_F(EchoServer, ChunkedBodiesWithExtensionsAndTrailers) {
  int fd = connect_to(port());
  send_bytes(fd, "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhel");
  std::this_thread::sleep_for(20ms);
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
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n") << expect;
    send_bytes(fd, "body");
    Answer a = parse_answer(read_until_close(fd));
    ::close(fd);
    EXPECT_EQ(a.status, 200) << expect;
    EXPECT_EQ(a.body, "POST /hook\nbody");
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port(), c.bytes, 5s).status, c.status);
}

TEST_F(EchoServer, OversizedHeadAndBody) {
  // Head past the limit, with or without its end.
  std::string big_header = "X-Big: " + std::string(5000, 'a');
  EXPECT_EQ(http_exchange(port(), "GET / HTTP/1.1\r\n" + big_header + "\r\n\r\n").status, 431);
  EXPECT_EQ(http_exchange(port(), "GET / HTTP/1.1\r\n" + big_header).status, 431);

  // Announced body past the limit: refused before any interim answer.
  int fd = connect_to(port());
  send_bytes(fd, "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n");
  std::string raw = read_until_close(fd, 5s);
  ::close(fd);
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
  EXPECT_EQ(parse_answer(raw).status, 413);

  // Chunked body that grows past the limit.
  std::string chunks;
  for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  fd = connect_to(port());
  send_bytes(fd, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::thread writer([&] { send_bytes(fd, chunks + "0\r\n\r\n"); });
  raw = read_until_close(fd, 5s);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  EXPECT_EQ(parse_answer(raw).status, 413);
}

TEST_F(EchoServer, SlowClientTimesOutWithoutBlockingOthers) {
  int slow = connect_to(port());
  send_bytes(slow, "POST /v1/metrics HTTP/1.1\r\nHost: a\r\n");  // never finishes its head
  Answer quick = http_exchange(port(), "GET /quick HTTP/1.1\r\n\r\n", 5s);
  EXPECT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body, "GET /quick\n");
  EXPECT_EQ(parse_answer(read_until_close(slow, 10s)).status, 408);
  ::close(slow);

  // A body that stalls half-way.
  int stalled = connect_to(port());
  send_bytes(stalled, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(parse_answer(read_until_close(stalled, 10s)).status, 408);
  ::close(stalled);
}

TEST_F(EchoServer, ConnectionsPastTheCapAreTurnedAway) {
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(connect_to(port()));
    send_bytes(idle.back(), "GET");
  }
  std::this_thread::sleep_for(100ms);  // let the server take them all
  Answer a = http_exchange(port(), "GET / HTTP/1.1\r\n\r\n", 5s);
  EXPECT_EQ(a.status, 503);
  for (int fd : idle) ::close(fd);
}

TEST_F(EchoServer, BytesAfterTheBodyAreNotASecondRequest) {
  Answer a = http_exchange(port(), "POST /one HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /two HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /one\nx");
}

TEST(HttpServer, StopEndsReceiveAndBindFailsWithAMessage) {
  auto server = http::Server::bind("127.0.0.1", 0, 4);
  std::thread waiter([&] { EXPECT_FALSE(server->receive().has_value()); });
  std::this_thread::sleep_for(20ms);
  server->stop();
  waiter.join();

  auto first = http::Server::bind("127.0.0.1", 0, 4);
  try {
    auto second = http::Server::bind("127.0.0.1", first->port(), 4);
    FAIL() << "bound the same port twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("failed to bind"), std::string::npos) << e.what();
  }
}

}  // namespace
