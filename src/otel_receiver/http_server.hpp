#pragma once
// A small HTTP/1.1 server for the loopback receiver. One thread serves every
// connection through epoll: it reads heads and bodies (Content-Length or
// chunked), screens each head before any of its body is read, and queues
// whole requests; one consumer takes them in order with `receive` and
// answers each once, from any thread. Connections are kept alive between
// requests; one connection has at most one request in flight, so answers
// leave in request order. A parked request holds only its connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace vantrel::otel_receiver::http {

struct Header {
  std::string name;
  std::string value;
};

class Request;

// What the screen decides about a head: refuse it now (status set), or read
// at most `max_body` bytes of its body.
struct Verdict {
  int status = 0;
  std::string content_type = "text/plain; charset=UTF-8";
  std::string body;
  size_t max_body = SIZE_MAX;
};

struct Limits {
  size_t max_head = 64 * 1024;
  // The body limit where the screen gives none smaller.
  size_t max_body = 4 * 1024 * 1024;
  // Bytes held across all connections (partial requests and queued bodies).
  size_t max_buffered = 64 * 1024 * 1024;
  // Open connections. At the cap the connection that has made no progress
  // for longest is dropped to make room, unless all are waiting for answers.
  unsigned max_connections = 256;
  // One request, from its first byte to the end of its body.
  std::chrono::milliseconds request_timeout{10000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{30000};
  // The longest an answer may wait for a client that does not read.
  std::chrono::milliseconds send_timeout{5000};
  // Runs on the server's thread with the parsed head (body still empty).
  std::function<Verdict(const Request&)> screen;
};

struct ServerCore;

class Request {
 public:
  Request() = default;
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept;
  ~Request();

  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  std::vector<Header> headers;  // in the order sent
  std::string body;             // raw bytes, chunked framing removed

  // The first field of that name, ignoring ASCII letter case.
  const std::string* header(std::string_view name) const;

  // Hands the one answer to the server's thread; later calls do nothing.
  // False when the connection is already gone.
  bool respond(int status, std::string_view content_type, std::string_view body);
  bool answered() const { return !core_; }

 private:
  friend struct ServerCore;
  std::shared_ptr<ServerCore> core_;
  uint64_t connection_ = 0;
  bool keep_alive_ = false;
};

const char* reason_phrase(int status);

class Server {
 public:
  // Binds a listening socket (close-on-exec) and starts serving. Throws
  // std::runtime_error with the failed step's message.
  static std::unique_ptr<Server> bind(const std::string& host, uint16_t port, int backlog, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // The next complete request, in the order their reading finished; blocks.
  // nullopt once the server was stopped.
  std::optional<Request> receive();
  // Stops serving, closes every connection and wakes `receive`.
  void stop();

 private:
  explicit Server(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ServerCore> core_;
};

}  // namespace vantrel::otel_receiver::http
