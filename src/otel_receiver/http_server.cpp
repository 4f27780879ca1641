#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace vantrel::otel_receiver::http {

using Clock = std::chrono::steady_clock;

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Sends everything or fails; never waits past `timeout` for a client that does not read.
bool send_all(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ms = remaining_ms(deadline);
      if (ms == 0) return false;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::string answer_text(int status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";

// Decodes a chunked body as its bytes arrive.
class ChunkedDecoder {
 public:
  enum Result { NeedMore, Done, Bad, TooLarge };

  // Consumes what it can of `raw` into `out`.
  Result feed(std::string& raw, std::string& out, size_t max_body) {
    size_t pos = 0;
    Result result = NeedMore;
    while (result == NeedMore) {
      if (state_ == State::Size) {
        size_t eol = raw.find("\r\n", pos);
        if (eol == std::string::npos) {
          if (raw.size() - pos > 4096) return Bad;
          break;
        }
        std::string_view line(raw.data() + pos, eol - pos);
        size_t i = 0;
        uint64_t size = 0;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          if (size > (uint64_t(1) << 56)) return TooLarge;
          char c = line[i];
          size = size * 16 + uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
          ++i;
        }
        if (i == 0) return Bad;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && line[i] != ';') return Bad;  // extensions are ignored
        pos = eol + 2;
        if (size == 0) {
          state_ = State::Trailer;
        } else {
          if (out.size() + size > max_body) return TooLarge;
          remaining_ = size;
          state_ = State::Data;
        }
      } else if (state_ == State::Data) {
        size_t take = size_t(std::min<uint64_t>(remaining_, raw.size() - pos));
        if (take == 0) break;
        out.append(raw, pos, take);
        pos += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::DataEnd;
      } else if (state_ == State::DataEnd) {
        if (raw.size() - pos < 2) break;
        if (raw.compare(pos, 2, "\r\n") != 0) return Bad;
        pos += 2;
        state_ = State::Size;
      } else {
        size_t eol = raw.find("\r\n", pos);
        if (eol == std::string::npos) {
          if (raw.size() - pos > 8192) return Bad;
          break;
        }
        trailer_bytes_ += eol - pos + 2;
        if (trailer_bytes_ > 65536) return Bad;
        bool end = eol == pos;
        pos = eol + 2;
        if (end) result = Done;
      }
    }
    raw.erase(0, pos);
    return result;
  }

 private:
  enum class State { Size, Data, DataEnd, Trailer };
  State state_ = State::Size;
  uint64_t remaining_ = 0;
  size_t trailer_bytes_ = 0;
};

}  // namespace

const std::string* Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

bool Request::respond(int status, std::string_view content_type, std::string_view body) {
  if (!fd_) return false;
  bool ok = send_all(fd_.get(), answer_text(status, content_type, body), send_timeout_);
  ::shutdown(fd_.get(), SHUT_WR);
  fd_.reset();
  return ok;
}

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  Limits limits;
  UniqueFd listen_fd;
  UniqueFd wake_read, wake_write;
  uint16_t port = 0;
  std::thread accept_thread;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Request> queue;
  std::set<int> live;  // connections being read; stop() shuts them down
  unsigned connections = 0;
  bool stopping = false;

  void accept_loop();
  void serve(int fd);
  void finish_connection(int fd, bool close_it);
  void fail(int fd, int status, const char* text);
  std::optional<Request> read_request(int fd, int& error_status);
};

void ServerCore::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
    int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: wait a little rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool full;
    {
      std::lock_guard lock(mutex);
      full = connections >= limits.max_connections;
      if (!full) {
        ++connections;
        live.insert(fd);
      }
    }
    if (full) {
      std::string busy = answer_text(503, kPlainText, "busy");
      ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    try {
      std::thread([self = shared_from_this(), fd] { self->serve(fd); }).detach();
    } catch (...) {
      finish_connection(fd, true);
    }
  }
}

void ServerCore::finish_connection(int fd, bool close_it) {
  {
    std::lock_guard lock(mutex);
    live.erase(fd);
    --connections;
  }
  if (close_it) ::close(fd);
  cv.notify_all();
}

// Answers an unusable request, then reads a little of what the client still
// sends so that closing does not reset the connection before it got the answer.
void ServerCore::fail(int fd, int status, const char* text) {
  send_all(fd, answer_text(status, kPlainText, text), limits.send_timeout);
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char sink[16384];
  size_t drained = 0;
  while (drained < (1u << 20)) {
    pollfd p{fd, POLLIN, 0};
    int ms = remaining_ms(deadline);
    if (ms == 0 || ::poll(&p, 1, ms) <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += size_t(n);
  }
}

void ServerCore::serve(int fd) {
  try {
    int status = 0;
    auto request = read_request(fd, status);
    if (!request) {
      if (status) fail(fd, status, reason_phrase(status));
      finish_connection(fd, true);
      return;
    }
    // Out of `live` before it changes hands: stop() must never touch a reused number.
    finish_connection(fd, false);
    request->fd_.reset(fd);
    request->send_timeout_ = limits.send_timeout;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;  // the request closes its socket
      queue.push_back(std::move(*request));
    }
    cv.notify_all();
  } catch (...) {
    finish_connection(fd, true);
  }
}

std::optional<Request> ServerCore::read_request(int fd, int& error_status) {
  std::string buf;
  char chunk[16384];
  // >0 bytes added, 0 end of stream or failure, -1 timed out.
  auto read_more = [&](Clock::time_point deadline) -> int {
    for (;;) {
      int ms = remaining_ms(deadline);
      if (ms == 0) return -1;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return 0;
      if (r == 0) return -1;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return 0;
      buf.append(chunk, size_t(n));
      return int(n);
    }
  };

  // The head.
  auto head_deadline = Clock::now() + limits.head_timeout;
  size_t head_end = std::string::npos;
  size_t searched = 0;
  for (;;) {
    head_end = buf.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    if (head_end != std::string::npos) break;
    searched = buf.size();
    if (buf.size() > limits.max_head) {
      error_status = 431;
      return std::nullopt;
    }
    int r = read_more(head_deadline);
    if (r == -1) {
      error_status = 408;
      return std::nullopt;
    }
    if (r == 0) return std::nullopt;  // the client went away
  }
  if (head_end + 4 > limits.max_head) {
    error_status = 431;
    return std::nullopt;
  }

  Request req;
  std::string_view head(buf.data(), head_end);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t eol = head.find("\r\n", start);
    lines.push_back(head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start));
    if (eol == std::string_view::npos) break;
    start = eol + 2;
  }
  auto bad = [&](int status = 400) {
    error_status = status;
    return std::nullopt;
  };
  for (auto line : lines)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return bad();

  // Request line: method SP target SP version.
  std::string_view start_line = lines[0];
  size_t sp1 = start_line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : start_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || start_line.find(' ', sp2 + 1) != std::string_view::npos) return bad();
  std::string_view method = start_line.substr(0, sp1);
  std::string_view target = start_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = start_line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), tchar)) return bad();
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      }))
    return bad();
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    bool looks = version.size() == 8 && version.substr(0, 5) == "HTTP/" && std::isdigit((unsigned char)version[5]) &&
                 version[6] == '.' && std::isdigit((unsigned char)version[7]);
    return bad(looks ? 505 : 400);
  }
  req.method = method;
  req.target = target;
  req.version = version;

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return bad();  // folded lines are refused
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), tchar)) return bad();
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    req.headers.push_back({std::string(name), std::string(value)});
  }

  // Framing: chunked, or one agreed Content-Length, or no body.
  std::vector<std::string> codings;
  bool has_length = false;
  uint64_t length = 0;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "transfer-encoding")) {
      std::string_view v = h.value;
      for (size_t start = 0; start <= v.size();) {
        size_t comma = v.find(',', start);
        std::string_view item = trim(v.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - start));
        if (!item.empty()) codings.push_back(lower(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else if (iequals(h.name, "content-length")) {
      std::string_view v = h.value;
      for (size_t start = 0; start <= v.size();) {
        size_t comma = v.find(',', start);
        std::string_view item = trim(v.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - start));
        if (item.empty() || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return bad();
        uint64_t n = 0;
        bool huge = false;
        for (char c : item) {
          if (n > (UINT64_MAX - 9) / 10) huge = true;
          n = huge ? n : n * 10 + uint64_t(c - '0');
        }
        if (huge) n = UINT64_MAX;
        if (has_length && n != length) return bad();
        has_length = true;
        length = n;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  bool chunked = false;
  if (!codings.empty()) {
    if (has_length) return bad();
    if (codings.back() != "chunked" || codings.size() != 1) return bad(501);
    chunked = true;
  }
  if (has_length && length > limits.max_body) return bad(413);

  if (const std::string* expect = req.header("expect")) {
    if (!iequals(trim(*expect), "100-continue")) return bad(417);
    if ((chunked || length > 0) && req.version == "HTTP/1.1") {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n", limits.send_timeout)) return std::nullopt;
    }
  }

  buf.erase(0, head_end + 4);
  if (chunked) {
    ChunkedDecoder decoder;
    for (;;) {
      auto r = decoder.feed(buf, req.body, limits.max_body);
      if (r == ChunkedDecoder::Done) break;
      if (r == ChunkedDecoder::Bad) return bad();
      if (r == ChunkedDecoder::TooLarge) return bad(413);
      int got = read_more(Clock::now() + limits.idle_timeout);
      if (got == -1) return bad(408);
      if (got == 0) return std::nullopt;
    }
  } else {
    while (buf.size() < length) {
      int got = read_more(Clock::now() + limits.idle_timeout);
      if (got == -1) return bad(408);
      if (got == 0) return std::nullopt;
    }
    buf.resize(size_t(length));
    req.body = std::move(buf);
  }
  return req;
}

std::unique_ptr<Server> Server::bind(const std::string& host, uint16_t port, int backlog, Limits limits) {
  auto core = std::make_shared<ServerCore>();
  core->limits = limits;
  auto fail = [](const std::string& step) -> std::unique_ptr<Server> {
    throw std::runtime_error(step + ": " + std::strerror(errno));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("invalid socket address: " + host);
  core->listen_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!core->listen_fd) return fail("failed to create socket");
  int one = 1;
  ::setsockopt(core->listen_fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(core->listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("failed to bind " + host + ":" + std::to_string(port));
  if (::listen(core->listen_fd.get(), backlog) != 0) return fail("failed to listen");
  socklen_t len = sizeof addr;
  if (::getsockname(core->listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("failed to read the local address");
  core->port = ntohs(addr.sin_port);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail("failed to create the server");
  core->wake_read.reset(pipefd[0]);
  core->wake_write.reset(pipefd[1]);
  try {
    core->accept_thread = std::thread([c = core.get()] { c->accept_loop(); });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to create the server: ") + e.what());
  }
  return std::unique_ptr<Server>(new Server(core));
}

Server::~Server() { stop(); }

uint16_t Server::port() const { return core_->port; }

std::optional<Request> Server::receive() {
  std::unique_lock lock(core_->mutex);
  core_->cv.wait(lock, [&] { return core_->stopping || !core_->queue.empty(); });
  if (core_->stopping) return std::nullopt;
  Request r = std::move(core_->queue.front());
  core_->queue.pop_front();
  return r;
}

void Server::stop() {
  auto& c = *core_;
  {
    std::lock_guard lock(c.mutex);
    if (!c.stopping) {
      c.stopping = true;
      for (int fd : c.live) ::shutdown(fd, SHUT_RDWR);
      c.queue.clear();
    }
  }
  c.cv.notify_all();
  char x = 'x';
  [[maybe_unused]] auto w = ::write(c.wake_write.get(), &x, 1);
  if (c.accept_thread.joinable() && c.accept_thread.get_id() != std::this_thread::get_id()) c.accept_thread.join();
  std::unique_lock lock(c.mutex);
  c.cv.wait(lock, [&] { return c.connections == 0; });
}

}  // namespace vantrel::otel_receiver::http
