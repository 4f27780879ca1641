#pragma once
// A small HTTP/1.1 server for the loopback receiver. Connection threads read
// whole requests (heads and bodies, Content-Length or chunked) and queue them;
// one consumer takes them in order with `receive` and answers each once. A
// request owns its socket, so a parked one can move to another thread and be
// answered later without holding up the queue. Every answer closes its
// connection.
#include <chrono>
#include <cstdint>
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

struct Limits {
  size_t max_head = 64 * 1024;
  size_t max_body = 32 * 1024 * 1024;
  // Connections being read at once; more are answered 503 at once.
  unsigned max_connections = 128;
  // From accepting to the end of the head, and between two reads of a body.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds idle_timeout{15000};
  // The longest an answer may wait for a client that does not read.
  std::chrono::milliseconds send_timeout{5000};
};

class Request {
 public:
  Request() = default;
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  std::vector<Header> headers;  // in the order sent
  std::string body;             // raw bytes, chunked framing removed

  // The first field of that name, ignoring ASCII letter case.
  const std::string* header(std::string_view name) const;

  // Sends the one answer and closes the connection; later calls do nothing.
  // Answers false when the answer could not be sent.
  bool respond(int status, std::string_view content_type, std::string_view body);
  bool answered() const { return !fd_; }

 private:
  friend struct ServerCore;
  UniqueFd fd_;
  std::chrono::milliseconds send_timeout_{5000};
};

const char* reason_phrase(int status);

struct ServerCore;

class Server {
 public:
  // Binds a listening socket (close-on-exec) and starts accepting. Throws
  // std::runtime_error with the failed step's message.
  static std::unique_ptr<Server> bind(const std::string& host, uint16_t port, int backlog, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // The next complete request, in the order their reading finished; blocks.
  // nullopt once the server was stopped.
  std::optional<Request> receive();
  // Stops accepting, ends the connection threads and wakes `receive`.
  void stop();

 private:
  explicit Server(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ServerCore> core_;
};

}  // namespace vantrel::otel_receiver::http
