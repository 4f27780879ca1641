/*
 * Builds one process-wide test world and the helpers that drive it. The world is a temporary root
 * holding private HOME, XDG data and XDG runtime folders, a PATH that finds fixture binaries
 * first, and one App with the receiver and brain states registered. The app's event observer
 * copies every emitted event into a list under a mutex and wakes any waiter. Every helper reaches
 * the app through World::get(), whose first call sets the environment before the App is built.
 * Tests run commands through the real invoke handler with call(), read the receiver's port and
 * secret line, and exchange raw loopback HTTP whose final non-1xx answer parse_answer splits into
 * status, headers and body.
 */
#pragma once
// Shared by the receiver, bridge and brain tests: one application per test
// process (the receiver and reader threads keep it for good), a private
// HOME and XDG folders, a recorder of every emitted event, command calls
// through the real dispatcher, and a raw HTTP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvin_brain/commands.hpp"
#include "main/commands.hpp"
#include "otel_receiver/commands.hpp"
#include "platform/core/app.hpp"

namespace testsupport {

using vantrel::json;
using vantrel::ordered_json;
using namespace std::chrono_literals;

// One emitted event as the observer saw it, with its name and its payload copied into the list.
struct Recorded {
  std::string name;
  json payload;
};

class World {
 public:
  // The function-local static makes the first call build the World exactly once, even when threads
  // race; every later call returns that same object.
  static World& get() {
    static World* w = new World();  // never destroyed: threads hold the app
    return *w;
  }

  vantrel::platform::App& app() { return *app_; }
  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  // Only joins strings, with no check that the file exists: fixture("a.json") gives
  // VANTREL_SOURCE_DIR followed by "/tests/fixtures/a.json".
  std::string fixture(const std::string& rel) const { return std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/" + rel; }

  // Answers a copy taken under the lock, so the caller can walk it while the observer keeps
  // appending from other threads.
  std::vector<Recorded> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Keeps only events whose name matches exactly, in the order they were recorded.
  std::vector<Recorded> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // One World and one event list serve the whole process, so a test clears what earlier tests left
  // before it counts anything.
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until `done` holds over the recorded events (or the time is up).
  bool wait_events(const std::function<bool(const std::vector<Recorded>&)>& done,
                   std::chrono::milliseconds timeout = 20s) {
    // wait_for checks `done` once at the start and again after each notify from the observer,
    // always with mutex_ held. It answers false only if `done` still fails when the time is up.
    // Because the lock is held, `done` must not call events() or clear_events(): std::mutex is not
    // recursive.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  // Counts the events named `name` and compares with n. With n = 2 and three matching events
  // already recorded, it returns true at once without waiting.
  bool wait_count(const std::string& name, size_t n, std::chrono::milliseconds timeout = 20s) {
    return wait_events(
        [&](const std::vector<Recorded>& all) {
          size_t c = 0;
          // The bool comparison adds 1 for a match and 0 otherwise.
          for (const auto& e : all) c += e.name == name;
          return c >= n;
        },
        timeout);
  }

 private:
  World() {
    ::signal(SIGPIPE, SIG_IGN);  // as the host does
    // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vantrel-native-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // std::atexit takes a plain function, so the lambda cannot capture root_. The path is copied
    // into this static for the lambda to read at exit.
    static std::string removable;
    removable = root_;
    // Removes the whole temporary root at normal process exit. Events, files and sockets of all
    // tests live under it until then.
    std::atexit([] { std::system(("rm -rf '" + removable + "'").c_str()); });
    home_ = root_ + "/home";
    ::mkdir(home_.c_str(), 0700);
    ::mkdir((root_ + "/data").c_str(), 0700);
    ::mkdir((root_ + "/run").c_str(), 0700);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    // Putting the fixture bin folder first makes commands looked up by name resolve to fixture
    // scripts before system ones. If PATH is unset, /usr/bin:/bin stands in for it.
    std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);

    // The App is made after every setenv above, so any lookup of HOME, the XDG folders or PATH it
    // makes sees the private ones.
    auto ctx = std::make_shared<vantrel::platform::AppContext>();
    ctx->config.identifier = "test.vantrel";
    app_ = new vantrel::platform::App(ctx);
    vantrel::otel_receiver::register_states(*app_);
    vantrel::corvin_brain::register_state(*app_);
    // The observer runs on whatever thread emits. It appends under the lock, then notifies after
    // the lock is released, so a woken waiter does not block at once on mutex_.
    app_->events().set_observer([this](const std::string& name, const json& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      }
      cv_.notify_all();
    });
  }

  std::string root_, home_;
  // A raw pointer that is never deleted, like the World that owns it.
  vantrel::platform::App* app_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

// handled is what invoke_handler returned. ok and value are filled only if the responder ran
// before invoke_handler returned; otherwise they stay false and null.
struct CallResult {
  bool handled = false;
  bool ok = false;
  json value;
};

// A page call through the real dispatcher.
inline CallResult call(const std::string& name, json args = json::object()) {
  CallResult r;
  vantrel::platform::Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  // The responder captures r by reference, so only an answer given before call() returns reaches
  // the result.
  inv.responder = vantrel::platform::Responder([&r](bool ok, json value) {
    r.ok = ok;
    r.value = std::move(value);
  });
  r.handled = vantrel::app::invoke_handler(World::get().app(), inv);
  return r;
}

inline uint16_t receiver_port() {
  // Throws with the rejection text when the receiver could not report a port; otherwise the answer
  // must fit a uint16_t.
  auto r = call("otel_receiver_port");
  if (!r.ok) throw std::runtime_error("receiver did not start: " + r.value.dump());
  return r.value.get<uint16_t>();
}

// The header line every post but a tool call must carry: the run's secret,
// as the exporters and the hook command send it.
inline std::string secret_line() {
  // Gives "name: value" with no line ending; post_request appends the CRLF.
  return std::string(vantrel::otel_receiver::kReceiverSecretHeader) + ": " +
         vantrel::otel_receiver::receiver_secret(World::get().app());
}

inline std::string read_file(const std::string& path) {
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  // Truncates and replaces any earlier content. A failure to open or write is not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned file_mode(const std::string& path) {
  struct stat st {};
  // Answers 0 when stat fails. The 07777 mask keeps the permission, setuid, setgid and sticky bits
  // and drops the file-type bits, so a 0600 regular file (st_mode 0100600) gives 0600.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ----------------------------------------------------------------- raw HTTP

inline int connect_to(uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of child processes that run_shell starts with std::system.
  // Any connect failure closes the socket and answers -1.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Connects to the loopback address only, on the given port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_bytes(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL avoids SIGPIPE on this send. The loop repeats after partial sends, and an error
    // or a zero-byte send answers false with the rest unsent.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Everything the server sends until it closes (or the time is up).
inline std::string read_until_close(int fd, std::chrono::milliseconds timeout = 20s) {
  std::string out;
  // The deadline is fixed once, and each poll waits only for the time left, so the whole read is
  // bounded by `timeout`.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Stops on a poll timeout or error. A recv of 0 below means the peer closed the connection.
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// Reads until `needle` arrived (or the time is up); answers what was read.
inline std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds timeout = 20s) {
  // Reads one byte at a time and stops right after the byte that completes `needle`, so anything
  // sent after it stays unread for the next reader.
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (out.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    if (::read(fd, &c, 1) <= 0) break;  // sockets and pipes alike
    out += c;
  }
  return out;
}

// status stays 0 when no parseable answer was found. raw always holds the bytes as received.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;

  // Compares names without regard to case and answers the first match. A missing header gives an
  // empty string, the same as a header with an empty value.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < k.size(); ++i) same &= std::tolower((unsigned char)k[i]) == std::tolower((unsigned char)name[i]);
      if (same) return v;
    }
    return {};
  }
};

// Parses the final answer (skipping interim 1xx ones).
inline Answer parse_answer(const std::string& raw) {
  // For "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", the first
  // block has status 100, so pos moves past it. The second block gives status 200, one header and
  // the body "hi".
  Answer a;
  a.raw = raw;
  size_t pos = 0;
  for (;;) {
    size_t end = raw.find("\r\n\r\n", pos);
    // With no blank line, or a block that does not start with "HTTP/1.1 ", the answer keeps status
    // 0 and has no headers or body.
    if (end == std::string::npos || raw.compare(pos, 9, "HTTP/1.1 ") != 0) return a;
    int status = std::atoi(raw.c_str() + pos + 9);
    if (status >= 100 && status < 200) {
      pos = end + 4;
      continue;
    }
    a.status = status;
    std::string head = raw.substr(pos, end - pos);
    std::istringstream lines(head);
    std::string line;
    // Drops the status line; only header lines follow.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Leading spaces of the value are trimmed and trailing ones kept. The header name keeps its
      // case as sent.
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      a.headers.emplace_back(line.substr(0, colon), v);
    }
    // The body is every byte after the header block; Content-Length does not cut it.
    a.body = raw.substr(end + 4);
    return a;
  }
}

// Reads one whole final answer (interim ones skipped) from a connection that
// may stay open; stops early when the server closes.
inline std::string read_answer(int fd, std::chrono::milliseconds timeout = 20s) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    size_t pos = 0;
    for (;;) {
      // Every new chunk makes the scan start again from the beginning of out, skipping 1xx blocks
      // as it goes.
      size_t end = out.find("\r\n\r\n", pos);
      if (end == std::string::npos) break;
      // A block that does not start with "HTTP/1.1 " gets status 0. parse_answer finds no
      // Content-Length in it, so it is answered as a header block with no body.
      int status = out.compare(pos, 9, "HTTP/1.1 ") == 0 ? std::atoi(out.c_str() + pos + 9) : 0;
      if (status >= 100 && status < 200) {
        pos = end + 4;
        continue;
      }
      Answer head = parse_answer(out.substr(pos, end + 4 - pos));
      // A missing Content-Length reads as 0. If the header block ends at index 36 and the length
      // is 5, the answer is complete once out holds 36 + 4 + 5 = 45 bytes.
      size_t length = size_t(std::atoll(head.header("Content-Length").c_str()));
      // Cuts out the answer exactly, dropping any bytes of a following answer that arrived in the
      // same read.
      if (out.size() >= end + 4 + length) return out.substr(0, end + 4 + length);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On timeout, close or error, the bytes gathered so far are answered as they are, possibly
    // incomplete.
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

inline Answer http_exchange(uint16_t port, const std::string& request, std::chrono::milliseconds timeout = 20s) {
  int fd = connect_to(port);
  // A failed connect gives a default Answer with status 0. The result of send_bytes is not
  // checked, so a failed send shows up as an empty or partial answer.
  if (fd < 0) return {};
  send_bytes(fd, request);
  std::string raw = read_answer(fd, timeout);
  ::close(fd);
  return parse_answer(raw);
}

// Our own senders' posts carry the run's secret; `Forged` ones only the
// headers given.
enum class Sender { Own, Forged };

inline std::string post_request(const std::string& path, const std::string& body,
                                const std::vector<std::string>& extra_headers = {}, Sender sender = Sender::Own) {
  // Host and Content-Type are fixed: every post is sent as JSON to 127.0.0.1.
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // Own posts get the secret line before any extra headers. Forged posts carry only extra_headers.
  if (sender == Sender::Own) r += secret_line() + "\r\n";
  for (const auto& h : extra_headers) r += h + "\r\n";
  // Content-Length counts the bytes of `body`, so the receiver reads exactly that body.
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

inline Answer post(uint16_t port, const std::string& path, const std::string& body,
                   const std::vector<std::string>& extra_headers = {}, std::chrono::milliseconds timeout = 20s,
                   Sender sender = Sender::Own) {
  return http_exchange(port, post_request(path, body, extra_headers, sender), timeout);
}

// Runs a shell command line, feeding `input`; answers its exit status.
inline int run_shell(const std::string& command, const std::string& input) {
  // The process id plus the steady-clock ticks gives each input file its own name under the test
  // root.
  std::string file = World::get().root() + "/stdin-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  write_file(file, input);
  // The parentheses make the input redirect apply to the whole command line, pipelines included.
  // Standard output is discarded and standard error is not. rc is std::system's wait status, so
  // compare it with 0 or decode it with WEXITSTATUS.
  int rc = std::system(("(" + command + ") < '" + file + "' > /dev/null").c_str());
  ::unlink(file.c_str());
  return rc;
}

}  // namespace testsupport
