/*
 * Runs an HTTP/1.x server on one epoll I/O thread, which accepts connections, frames requests and
 * queues each complete request for consumers calling Server::receive. Each Request holds a shared
 * pointer to its ServerCore. respond posts the answer to an outbox under the mutex and wakes the
 * I/O thread through an eventfd. A Request destroyed unanswered posts an empty answer, which
 * closes its connection. A connection goes Head, Body, Waiting, then back to Head for keep-alive
 * or on to Closing. A sweep enforces deadlines, and max_buffered bounds held plus queued bytes.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace vantrel::otel_receiver::http {

using Clock = std::chrono::steady_clock;

// Codes not listed here still get a status line, with the phrase "Unknown".
const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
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

// Lowercases ASCII letters only, independent of locale; other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The '\0' test is needed because strchr also matches the string's terminating null.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Content-Length and Connection are always sent, so the client finds the end of the body without
// waiting for the connection to close.
std::string answer_text(int status, std::string_view content_type, std::string_view body, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

constexpr std::string_view kPlainText = "text/plain; charset=UTF-8";

// Decodes a chunked body as its bytes arrive.
class ChunkedDecoder {
 public:
  // NeedMore waits for more bytes; Done means the last chunk and its trailers were read. process
  // answers Bad with 400 and TooLarge with 413.
  enum Result { NeedMore, Done, Bad, TooLarge };

  // Consumes what it can of `raw` into `out`.
  Result feed(std::string& raw, std::string& out, size_t max_body) {
    // Consumed bytes leave `raw` only at the end. On NeedMore the unparsed tail stays for the next
    // call, and state_ carries the position across calls.
    size_t pos = 0;
    Result result = NeedMore;
    while (result == NeedMore) {
      if (state_ == State::Size) {
        size_t eol = raw.find("\r\n", pos);
        if (eol == std::string::npos) {
          // A size line that has no CRLF after more than 4096 bytes is refused instead of being
          // buffered without limit.
          if (raw.size() - pos > 4096) return Bad;
          break;
        }
        std::string_view line(raw.data() + pos, eol - pos);
        size_t i = 0;
        uint64_t size = 0;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          // Checked before each digit: past 2^56, one more hex digit could overflow 64 bits.
          // Example: "1A" gives 1*16+10 = 26.
          if (size > (uint64_t(1) << 56)) return TooLarge;
          char c = line[i];
          // (c | 0x20) lowercases a hex letter, so both A–F and a–f map to 10–15.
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
          // Checked against the decoded total before any data is copied, so a declared chunk that
          // would pass max_body is refused at once.
          if (out.size() + size > max_body) return TooLarge;
          remaining_ = size;
          state_ = State::Data;
        }
      } else if (state_ == State::Data) {
        // Takes whatever has arrived, up to the rest of the chunk; zero means the data is still to
        // come.
        size_t take = size_t(std::min<uint64_t>(remaining_, raw.size() - pos));
        if (take == 0) break;
        out.append(raw, pos, take);
        pos += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::DataEnd;
      } else if (state_ == State::DataEnd) {
        if (raw.size() - pos < 2) break;
        // A chunk's data must be followed by exactly CRLF; any other byte there is Bad.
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


// The body framing read from the head: has_length with length, or chunked. Neither means no body.
struct Framing {
  Request req;
  bool has_length = false;
  uint64_t length = 0;
  bool chunked = false;
};

// Parses a head (without its blank line) into `f`; answers 0 or the status
// that refuses it.
int parse_head(std::string_view head_text, Framing& f) {
  std::string_view head = head_text;
  std::vector<std::string_view> lines;
  // Splits the head on CRLF. A lone CR, a lone LF or a NUL left inside a line is refused just
  // below.
  for (size_t start = 0;;) {
    size_t eol = head.find("\r\n", start);
    lines.push_back(head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start));
    if (eol == std::string_view::npos) break;
    start = eol + 2;
  }
  // Only names the refusal status, 400 by default, for the early returns.
  auto bad = [&](int status = 400) { return status; };
  for (auto line : lines)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return bad();

  // Request line: method SP target SP version.
  std::string_view start_line = lines[0];
  size_t sp1 = start_line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : start_line.find(' ', sp1 + 1);
  // Exactly two spaces are required. Example: "POST /hook HTTP/1.1" gives method POST, target
  // /hook and version HTTP/1.1; a missing or third space gives 400.
  if (sp2 == std::string_view::npos || start_line.find(' ', sp2 + 1) != std::string_view::npos) return bad();
  std::string_view method = start_line.substr(0, sp1);
  std::string_view target = start_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = start_line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), tchar)) return bad();
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      }))
    return bad();
  // Any other version shaped like HTTP/d.d, such as HTTP/2.0, is 505; a version of any other shape
  // is 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    bool looks = version.size() == 8 && version.substr(0, 5) == "HTTP/" && std::isdigit((unsigned char)version[5]) &&
                 version[6] == '.' && std::isdigit((unsigned char)version[7]);
    return bad(looks ? 505 : 400);
  }
  f.req.method = method;
  f.req.target = target;
  f.req.version = version;

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return bad();  // folded lines are refused
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad();
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), tchar)) return bad();
    // Optional spaces and tabs around the value are trimmed on both sides; the value itself is
    // kept as sent.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    f.req.headers.push_back({std::string(name), std::string(value)});
  }

  // Framing: chunked, or one agreed Content-Length, or no body.
  std::vector<std::string> codings;
  // Transfer codings are collected lowercased and in order from every Transfer-Encoding line. All
  // Content-Length values must agree, whether repeated on several lines or comma-listed on one.
  for (const auto& h : f.req.headers) {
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
          // A value too large for 64 bits saturates to UINT64_MAX instead of wrapping, and then
          // fails the max_body check with 413. Example: "5, 5" gives 5; "5, 6" gives 400.
          if (n > (UINT64_MAX - 9) / 10) huge = true;
          n = huge ? n : n * 10 + uint64_t(c - '0');
        }
        if (huge) n = UINT64_MAX;
        if (f.has_length && n != f.length) return bad();
        f.has_length = true;
        f.length = n;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  // Transfer-Encoding together with Content-Length is 400. Any coding list other than chunked
  // alone, e.g. "gzip, chunked", is 501.
  if (!codings.empty()) {
    if (f.has_length) return bad();
    if (codings.back() != "chunked" || codings.size() != 1) return bad(501);
    f.chunked = true;
  }

  return 0;
}

// HTTP/1.0 always closes. HTTP/1.1 closes only when a Connection token equals close, so
// "keep-alive, close" closes.
bool wants_close(const Request& r) {
  if (r.version != "HTTP/1.1") return true;
  const std::string* c = r.header("connection");
  if (!c) return false;
  std::string_view v = *c;
  for (size_t start = 0; start <= v.size();) {
    size_t comma = v.find(',', start);
    auto item = trim(v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (iequals(item, "close")) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Keys 0 and 1 mark the listener and the eventfd in epoll, which is why connection ids start at 2.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kWakeKey = 1;
// After a closing answer, at most 1 MiB of further input is read and thrown away, for at most 500
// ms after the send.
constexpr size_t kDrainMax = 1 << 20;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

}  // namespace

// Shared by the I/O thread and every outstanding Request; the shared_ptr each Request holds keeps
// it alive after the Server is gone.
struct ServerCore : std::enable_shared_from_this<ServerCore> {
  // Head reads the head, Body the body. Waiting has queued its request and reads nothing until
  // answered. Closing sends its last answer and drains input.
  enum class State { Head, Body, Waiting, Closing };

  struct Conn {
    uint64_t id = 0;
    UniqueFd fd;
    State state = State::Head;
    std::string in;
    // How far `in` has been scanned for the end of the head, so a new read rescans only the last 3
    // bytes plus the new data.
    size_t searched = 0;
    bool started = false;  // a byte of the current request has arrived
    Clock::time_point request_start, last_progress, idle_since;
    std::string out;
    size_t out_off = 0;
    Clock::time_point out_deadline;
    bool close_after = false;
    Clock::time_point drain_deadline;
    size_t drained = 0;
    bool in_epoll = false;
    uint32_t interest = 0;
    size_t held = 0;  // bytes counted in `held_bytes`
    // The request being read.
    Framing framing;
    size_t max_body = 0;
    ChunkedDecoder decoder;
  };

  struct Outgoing {
    uint64_t connection;
    std::string text;  // empty: close without an answer
    bool keep_alive;
  };

  Limits limits;
  UniqueFd listen_fd, epoll_fd, wake_fd;
  uint16_t port = 0;
  std::thread io_thread;

  // The server thread's own.
  std::unordered_map<uint64_t, Conn> conns;
  // Starts at 2 because ids 0 and 1 are the listener and wake keys.
  uint64_t next_id = 2;
  size_t held_bytes = 0;
  Clock::time_point last_sweep;

  // Shared with consumers and answering threads.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Request> queue;
  std::vector<Outgoing> outbox;
  // Atomic because the I/O thread reads it in buffered() without the mutex, while receive
  // decrements it.
  std::atomic<size_t> queued_bytes{0};
  bool stopping = false;
  bool io_done = false;

  // Adding to the eventfd counter makes epoll_wait return the wake key. Several wakes before a
  // read merge into one event.
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_fd.get(), &one, sizeof one);
  }

  // Once the I/O thread has finished, answers are dropped here, since nothing would send them.
  void post(Outgoing o) {
    {
      std::lock_guard lock(mutex);
      if (io_done) return;
      outbox.push_back(std::move(o));
    }
    wake();
  }

  size_t buffered() const { return held_bytes + queued_bytes.load(); }

  // Keeps held_bytes equal to the sum, over all connections, of unparsed input plus body read so
  // far. It must follow every change to either.
  void account(Conn& c) {
    size_t now = c.in.size() + c.framing.req.body.size();
    held_bytes = held_bytes - c.held + now;
    c.held = now;
  }

  // A failed ADD leaves in_epoll false, which callers check to drop the connection. MOD is skipped
  // when the mask is unchanged.
  void set_interest(Conn& c, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (!c.in_epoll) {
      if (::epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, c.fd.get(), &ev) == 0) c.in_epoll = true;
    } else if (c.interest != events) {
      ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
    }
    c.interest = events;
  }

  void leave_epoll(Conn& c) {
    if (c.in_epoll) ::epoll_ctl(epoll_fd.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    c.in_epoll = false;
    c.interest = 0;
  }

  // Removes the socket from epoll and takes its bytes off held_bytes before erasing, so the
  // accounting stays exact.
  void close_conn(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    leave_epoll(it->second);
    held_bytes -= it->second.held;
    conns.erase(it);  // closes the socket
  }

  void run();
  void accept_all();
  void on_event(uint64_t id, uint32_t events);
  bool read_some(Conn& c);  // false: the connection was closed
  void process(Conn& c);
  bool parse_head_of(Conn& c, size_t head_end);
  void complete(Conn& c);
  void fail(Conn& c, int status, std::string_view content_type, std::string_view text);
  void flush(Conn& c);
  void deliver_outbox();
  void sweep(Clock::time_point now);
  void begin_idle(Conn& c, Clock::time_point now);
};

// Resets for the next request on a kept-alive connection. Bytes already buffered from a pipelined
// request count as started, so the request timeout applies instead of the idle one.
void ServerCore::begin_idle(Conn& c, Clock::time_point now) {
  c.state = State::Head;
  c.searched = 0;
  c.framing = Framing{};
  c.decoder = ChunkedDecoder{};
  c.idle_since = now;
  c.last_progress = now;
  c.started = !c.in.empty();
  if (c.started) c.request_start = now;
}

void ServerCore::run() {
  epoll_event events[64];
  for (;;) {
    // With no connections there is no deadline to sweep, so it blocks; otherwise it wakes every
    // 100 ms.
    int timeout = conns.empty() ? -1 : 100;
    int n = ::epoll_wait(epoll_fd.get(), events, 64, timeout);
    if (n < 0 && errno != EINTR) break;
    bool stop_now = false;
    for (int i = 0; i < std::max(n, 0); ++i) {
      uint64_t key = events[i].data.u64;
      if (key == kListenKey) {
        accept_all();
      } else if (key == kWakeKey) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(wake_fd.get(), &v, sizeof v);
        std::lock_guard lock(mutex);
        // The wake also carries answers; only a set `stopping` ends the loop, after this batch of
        // events.
        if (stopping) stop_now = true;
      } else {
        on_event(key, events[i].events);
      }
    }
    if (stop_now) break;
    deliver_outbox();
    auto now = Clock::now();
    // Deadlines are checked at most every 50 ms, however often events arrive.
    if (now - last_sweep >= std::chrono::milliseconds(50)) {
      last_sweep = now;
      sweep(now);
    }
  }
  {
    // io_done is set under the lock, so later respond calls return false and post drops their
    // answers. Clearing conns closes every socket.
    std::lock_guard lock(mutex);
    io_done = true;
    outbox.clear();
  }
  conns.clear();
  held_bytes = 0;
}

void ServerCore::accept_all() {
  for (;;) {
    // Accepts until the backlog is empty, since the listener's readiness is one event for any
    // number of pending connections.
    int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return;  // EAGAIN, or out of descriptors: the backlog keeps the rest
    }
    UniqueFd sock(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (conns.size() >= limits.max_connections) {
      // Make room by dropping whoever has made no progress for longest;
      // connections waiting for their answer are never dropped.
      uint64_t victim = 0;
      Clock::time_point oldest = Clock::time_point::max();
      for (auto& [id, c] : conns) {
        // Connections still writing an answer are spared too, unless they are closing.
        if (c.state == State::Waiting || (!c.out.empty() && c.state != State::Closing)) continue;
        if (c.last_progress < oldest) {
          oldest = c.last_progress;
          victim = id;
        }
      }
      // Every connection is waiting or writing. The newcomer gets a best-effort 503 and is closed
      // when `sock` goes out of scope.
      if (victim == 0) {
        std::string busy = answer_text(503, kPlainText, "busy", false);
        ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      close_conn(victim);
    }
    uint64_t id = next_id++;
    Conn& c = conns[id];
    c.id = id;
    c.fd = std::move(sock);
    auto now = Clock::now();
    c.request_start = c.last_progress = c.idle_since = now;
    set_interest(c, EPOLLIN | EPOLLRDHUP);
    // If it could not be registered with epoll, it would never be served, so it is dropped at
    // once.
    if (!c.in_epoll) conns.erase(id);
  }
}

void ServerCore::on_event(uint64_t id, uint32_t events) {
  auto it = conns.find(id);
  if (it == conns.end()) return;
  Conn& c = it->second;
  // Writes first; flush may close the connection, in which case nothing is read.
  if (events & EPOLLOUT) {
    flush(c);
    if (!conns.count(id)) return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
    if (!read_some(c)) return;
    if (c.state == State::Head || c.state == State::Body) process(c);
  }
}

bool ServerCore::read_some(Conn& c) {
  char chunk[65536];
  // A bounded amount per wake-up, so one fast sender cannot starve the others.
  for (int round = 0; round < 4; ++round) {
    // Each read fills at most 64 KiB; a short read means the socket is empty for now and ends the
    // loop early.
    ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      // The client went away (or closed its side): nothing more will come.
      if (c.state == State::Waiting) return true;
      if (c.state == State::Closing && c.out.size() > c.out_off) {
        set_interest(c, EPOLLOUT);
        return true;
      }
      close_conn(c.id);
      return false;
    }
    auto now = Clock::now();
    // In Closing, input is only counted and thrown away; past kDrainMax the connection is closed
    // at once.
    if (c.state == State::Closing) {
      c.drained += size_t(n);
      if (c.drained > kDrainMax) {
        close_conn(c.id);
        return false;
      }
      continue;
    }
    // Input that arrives while a request waits for its answer is not taken; it stays in the
    // socket.
    if (c.state == State::Waiting) return true;
    // Refuses with 503 before buffering when this read would push held plus queued bytes past
    // max_buffered.
    if (buffered() + size_t(n) > limits.max_buffered) {
      fail(c, 503, kPlainText, "busy");
      return conns.count(c.id) != 0;
    }
    if (!c.started) {
      c.started = true;
      c.request_start = now;
    }
    c.last_progress = now;
    c.in.append(chunk, size_t(n));
    account(c);
    if (size_t(n) < sizeof chunk) return true;
  }
  return true;
}

// Loops because a completed head may already have its body in `in`. It rechecks conns each pass,
// since fail can close the connection.
void ServerCore::process(Conn& c) {
  const uint64_t id = c.id;
  while (conns.count(id) && (c.state == State::Head || c.state == State::Body)) {
    if (c.state == State::Head) {
      // Starts 3 bytes before the previous scan's end, so a CRLFCRLF split across reads is still
      // found. Example: searched 100 resumes at 97.
      size_t head_end = c.in.find("\r\n\r\n", c.searched > 3 ? c.searched - 3 : 0);
      if (head_end == std::string::npos) {
        c.searched = c.in.size();
        if (c.in.size() > limits.max_head) fail(c, 431, kPlainText, reason_phrase(431));
        return;
      }
      // A found head is still refused if it is longer than max_head counting its blank line.
      if (head_end + 4 > limits.max_head) {
        fail(c, 431, kPlainText, reason_phrase(431));
        return;
      }
      if (!parse_head_of(c, head_end)) return;
      continue;
    }
    // The body.
    auto& f = c.framing;
    if (f.chunked) {
      auto r = c.decoder.feed(c.in, f.req.body, c.max_body);
      account(c);
      if (r == ChunkedDecoder::Bad) return fail(c, 400, kPlainText, reason_phrase(400));
      if (r == ChunkedDecoder::TooLarge) return fail(c, 413, kPlainText, reason_phrase(413));
      // Chunked bodies have no declared length, so the buffer limit is rechecked after each
      // decode.
      if (buffered() > limits.max_buffered) return fail(c, 503, kPlainText, "busy");
      if (r == ChunkedDecoder::NeedMore) return;
    } else {
      // Without Transfer-Encoding or Content-Length the length is 0, so the request completes at
      // once with an empty body.
      if (c.in.size() < f.length) return;
      f.req.body.assign(c.in, 0, size_t(f.length));
      c.in.erase(0, size_t(f.length));
      account(c);
    }
    complete(c);
    return;
  }
}

bool ServerCore::parse_head_of(Conn& c, size_t head_end) {
  c.framing = Framing{};
  // The head is parsed in place, without its blank line. `in` is erased only after success, since
  // fail clears it anyway.
  int status = parse_head(std::string_view(c.in.data(), head_end), c.framing);
  if (status) {
    fail(c, status, kPlainText, reason_phrase(status));
    return false;
  }
  auto& f = c.framing;
  c.in.erase(0, head_end + 4);
  account(c);
  size_t max_body = limits.max_body;
  // limits.screen sees the parsed head before any body is read. A nonzero status refuses it, a
  // throw becomes 500, and its max_body can only lower the limit.
  if (limits.screen) {
    Verdict v;
    try {
      v = limits.screen(f.req);
    } catch (...) {
      v.status = 500;
      v.body = reason_phrase(500);
    }
    if (v.status) {
      // Refused on its head: none of its body is read.
      fail(c, v.status, v.content_type, v.body);
      return false;
    }
    max_body = std::min(max_body, v.max_body);
  }
  c.max_body = max_body;
  // A declared length is checked up front; a chunked body is checked by the decoder as it grows.
  if (f.has_length && f.length > max_body) {
    fail(c, 413, kPlainText, reason_phrase(413));
    return false;
  }
  if (f.has_length && buffered() + f.length > limits.max_buffered) {
    fail(c, 503, kPlainText, "busy");
    return false;
  }
  // Any Expect other than 100-continue is 417. 100 Continue is sent only to HTTP/1.1 clients that
  // have a body to send.
  if (const std::string* expect = f.req.header("expect")) {
    if (!iequals(trim(*expect), "100-continue")) {
      fail(c, 417, kPlainText, reason_phrase(417));
      return false;
    }
    if ((f.chunked || f.length > 0) && f.req.version == "HTTP/1.1") {
      // The send deadline is started only when nothing was pending, so queued output keeps its
      // earlier deadline.
      if (c.out.empty()) c.out_deadline = Clock::now() + limits.send_timeout;
      c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      flush(c);
      if (!conns.count(c.id)) return false;
    }
  }
  c.state = State::Body;
  return true;
}

void ServerCore::complete(Conn& c) {
  Request req = std::move(c.framing.req);
  c.framing = Framing{};
  account(c);
  // Keep-alive is decided here from the request's own version and Connection header, and later
  // echoed in the answer.
  req.keep_alive_ = !wants_close(req);
  req.connection_ = c.id;
  req.core_ = shared_from_this();
  c.state = State::Waiting;
  c.last_progress = Clock::now();
  // Nothing more is read from it until it is answered.
  if (c.out.size() > c.out_off) set_interest(c, EPOLLOUT);
  else leave_epoll(c);
  // queued_bytes grows before the push; receive subtracts the same body size when it takes the
  // request.
  queued_bytes += req.body.size();
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(req));
  }
  cv.notify_all();
}

// Queues a closing error answer behind any pending output, drops the unread input and the parsed
// request, then flushes what it can. flush may close the connection, so callers check conns
// afterwards.
void ServerCore::fail(Conn& c, int status, std::string_view content_type, std::string_view text) {
  if (c.out.size() <= c.out_off) c.out_deadline = Clock::now() + limits.send_timeout;
  c.out += answer_text(status, content_type, text, false);
  c.state = State::Closing;
  c.close_after = true;
  c.framing = Framing{};
  c.in.clear();
  c.drained = 0;
  // Allows the send timeout plus 500 ms of draining; once the answer is fully written, flush cuts
  // this to 500 ms from then.
  c.drain_deadline = Clock::now() + limits.send_timeout + kDrainTime;
  account(c);
  flush(c);
}

void ServerCore::flush(Conn& c) {
  const uint64_t id = c.id;
  while (c.out_off < c.out.size()) {
    ssize_t n = ::send(c.fd.get(), c.out.data() + c.out_off, c.out.size() - c.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Partial sends advance out_off and retry at once until the kernel reports EAGAIN.
    if (n > 0) {
      c.out_off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      uint32_t want = EPOLLOUT;
      // While a request waits for its answer, only writability is asked for, so nothing is read.
      if (c.state != State::Waiting) want |= EPOLLIN | EPOLLRDHUP;
      set_interest(c, want);
      return;
    }
    close_conn(id);
    return;
  }
  c.out.clear();
  c.out_off = 0;
  if (c.close_after) {
    // Answered; read a little of what the client still sends so that closing
    // does not reset the connection before it got the answer.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.close_after = false;
    // Takes the earlier deadline, so draining never outlasts the limit set in fail.
    c.drain_deadline = std::min(c.drain_deadline, Clock::now() + kDrainTime);
    set_interest(c, EPOLLIN | EPOLLRDHUP);
    if (!c.in_epoll) close_conn(id);
    return;
  }
  if (c.state == State::Waiting) leave_epoll(c);
  else set_interest(c, EPOLLIN | EPOLLRDHUP);
}

// Swaps the outbox out under the lock, then works without it. Answers for closed connections, or
// for connections not in Waiting, are dropped.
void ServerCore::deliver_outbox() {
  std::vector<Outgoing> items;
  {
    std::lock_guard lock(mutex);
    items.swap(outbox);
  }
  for (auto& o : items) {
    auto it = conns.find(o.connection);
    if (it == conns.end()) continue;
    Conn& c = it->second;
    if (c.state != State::Waiting) continue;
    // Empty text is the close posted by a Request dropped unanswered.
    if (o.text.empty()) {
      close_conn(c.id);
      continue;
    }
    auto now = Clock::now();
    if (c.out.size() <= c.out_off) c.out_deadline = now + limits.send_timeout;
    c.out += o.text;
    if (o.keep_alive) {
      // The connection returns to Head before flushing, so bytes of a pipelined request already
      // buffered are processed right after this answer is queued.
      begin_idle(c, now);
      flush(c);
      if (conns.count(o.connection) && c.state == State::Head && !c.in.empty()) process(c);
    } else {
      c.state = State::Closing;
      c.close_after = true;
      c.in.clear();
      c.drained = 0;
      c.drain_deadline = now + limits.send_timeout + kDrainTime;
      account(c);
      flush(c);
    }
  }
}

// Ids are collected first, because closing or failing changes conns during iteration. An overdue
// write closes outright; Closing closes after its drain deadline; idle between requests closes
// after idle_timeout; mid-request gets 408 after request_timeout. Waiting has no deadline here.
void ServerCore::sweep(Clock::time_point now) {
  std::vector<uint64_t> to_close;
  std::vector<uint64_t> to_time_out;
  for (auto& [id, c] : conns) {
    bool writing = c.out.size() > c.out_off;
    if (writing && now > c.out_deadline) {
      to_close.push_back(id);
    } else if (c.state == State::Closing) {
      if (!writing && now > c.drain_deadline) to_close.push_back(id);
    } else if (c.state == State::Head && !c.started) {
      if (!writing && now - c.idle_since > limits.idle_timeout) to_close.push_back(id);
    } else if (c.state == State::Head || c.state == State::Body) {
      // The whole request must arrive in time, however it trickles.
      if (now - c.request_start > limits.request_timeout) to_time_out.push_back(id);
    }
  }
  for (auto id : to_close) close_conn(id);
  for (auto id : to_time_out) {
    auto it = conns.find(id);
    if (it != conns.end()) fail(it->second, 408, kPlainText, reason_phrase(408));
  }
}

// Returns the first matching header; later ones of the same name are not seen here.
const std::string* Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

Request& Request::operator=(Request&& o) noexcept {
  if (this != &o) {
    // The request being replaced, if still unanswered, closes its connection first.
    if (core_) core_->post({connection_, std::string(), false});
    method = std::move(o.method);
    target = std::move(o.target);
    version = std::move(o.version);
    headers = std::move(o.headers);
    body = std::move(o.body);
    core_ = std::move(o.core_);
    connection_ = o.connection_;
    keep_alive_ = o.keep_alive_;
  }
  return *this;
}

Request::~Request() {
  // Dropped unanswered: its connection is closed.
  if (core_) core_->post({connection_, std::string(), false});
}

// Answers at most once: core_ is taken, so later calls and the destructor do nothing. Returns
// false if the I/O thread had already finished, in which case post drops the answer.
bool Request::respond(int status, std::string_view content_type, std::string_view body_text) {
  if (!core_) return false;
  auto core = std::move(core_);
  core_.reset();
  bool gone;
  {
    std::lock_guard lock(core->mutex);
    gone = core->io_done;
  }
  core->post({connection_, answer_text(status, content_type, body_text, keep_alive_), keep_alive_});
  return !gone;
}

// IPv4 only: host must be a dotted address. Port 0 lets the kernel choose one, which getsockname
// reads back.
std::unique_ptr<Server> Server::bind(const std::string& host, uint16_t port, int backlog, Limits limits) {
  auto core = std::make_shared<ServerCore>();
  core->limits = std::move(limits);
  // Throws with the step and errno's text. Descriptors opened so far close as `core` is released.
  auto fail = [](const std::string& step) -> std::unique_ptr<Server> {
    throw std::runtime_error(step + ": " + std::strerror(errno));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("invalid socket address: " + host);
  core->listen_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
  core->epoll_fd.reset(::epoll_create1(EPOLL_CLOEXEC));
  core->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!core->epoll_fd || !core->wake_fd) return fail("failed to create the server");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenKey;
  if (::epoll_ctl(core->epoll_fd.get(), EPOLL_CTL_ADD, core->listen_fd.get(), &ev) != 0)
    return fail("failed to create the server");
  ev.data.u64 = kWakeKey;
  if (::epoll_ctl(core->epoll_fd.get(), EPOLL_CTL_ADD, core->wake_fd.get(), &ev) != 0)
    return fail("failed to create the server");
  try {
    // The thread holds a raw pointer. Server::stop, run by the destructor, joins it while the
    // Server still holds the core.
    core->io_thread = std::thread([c = core.get()] {
      try {
        c->run();
      } catch (...) {
        // If run throws, io_done is set, so respond returns false and answers are dropped.
        std::lock_guard lock(c->mutex);
        c->io_done = true;
      }
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to create the server: ") + e.what());
  }
  return std::unique_ptr<Server>(new Server(core));
}

Server::~Server() { stop(); }

uint16_t Server::port() const { return core_->port; }

std::optional<Request> Server::receive() {
  std::unique_lock lock(core_->mutex);
  // Blocks until a request is queued or stop is called. Once stopping it returns nullopt even if
  // requests remain; stop destroys those.
  core_->cv.wait(lock, [&] { return core_->stopping || !core_->queue.empty(); });
  if (core_->stopping) return std::nullopt;
  Request r = std::move(core_->queue.front());
  core_->queue.pop_front();
  core_->queued_bytes -= r.body.size();
  return r;
}

// A second call returns at once. It sets stopping, wakes consumers and the I/O thread, then joins
// the thread unless called from it, where a join would never return.
void Server::stop() {
  auto& c = *core_;
  std::deque<Request> dropped;
  {
    std::lock_guard lock(c.mutex);
    if (c.stopping) return;
    c.stopping = true;
  }
  c.cv.notify_all();
  c.wake();
  if (c.io_thread.joinable() && c.io_thread.get_id() != std::this_thread::get_id()) c.io_thread.join();
  {
    std::lock_guard lock(c.mutex);
    // The remaining requests are taken out here and destroyed after the lock is released, because
    // each destructor's post takes the same mutex.
    dropped.swap(c.queue);
  }
  // `dropped` goes here, outside the lock (each would post its close).
}

}  // namespace vantrel::otel_receiver::http
