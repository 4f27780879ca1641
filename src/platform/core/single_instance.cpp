/*
 * Keeps one running instance per user. The first start takes an exclusive flock on a lock file and
 * listens on a Unix socket beside it. A later start finds the lock held, connects, sends its
 * working folder and arguments in one framed message, and waits for a one-byte answer. acquire
 * settles the start's role by retrying flock and send_handover for a short window. Instance owns
 * the lock and listening descriptors and runs a listener thread that serves one connection at a
 * time: it checks the peer's uid, reads and decodes the frame, answers, then calls the hand-over
 * callback. single_instance_setup posts each hand-over to the UI thread and turns the role into
 * continuing, returning true, or exiting with status 1.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fs_service.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "services.hpp"

namespace vantrel::platform::single_instance {

namespace {

// First field of every frame; a frame with any other tag is closed without an answer.
constexpr uint32_t kTag = 0x606;
// Serves both as the send and receive timeout on served connections and as the length of acquire's
// retry window.
constexpr int kIoTimeoutMs = 2000;
// The instance's one-byte answer once it has read a whole hand-over. It
// comes from the instance's own listener thread, so waiting for it waits
// only for that process to be scheduled; past this, the user is told.
constexpr char kTaken = 'k';
// How long a later start waits for kTaken after sending its frame.
constexpr int kAnswerTimeoutMs = 5000;

// A string is valid UTF-8 when utf8_lossy leaves it unchanged.
bool valid_utf8(const std::string& s) { return fs::utf8_lossy(s) == s; }

// Sent as raw bytes in host order: two 32-bit fields, 8 bytes.
struct Header {
  uint32_t tag;
  uint32_t length;
};

// The send timeout is always kIoTimeoutMs, and only the receive timeout varies: 5000 gives {5, 0}.
// On expiry, recv and send fail with EAGAIN, which read_exact and write_exact treat as failure.
void set_timeouts(int fd, int receive_ms = kIoTimeoutMs) {
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  tv = {receive_ms / 1000, (receive_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Resumes after partial reads; returns false on end of stream, timeout or error.
bool read_exact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
bool write_exact(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// The peer's credentials as recorded by the kernel when the connection was made.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// sun_path must hold the path and its NUL, so a longer path is refused rather than cut short.
bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// cwd "/h" with args {"a", "b"} gives "/h|a|b" plus a NUL. Text that is not valid UTF-8 becomes
// empty, but its separator stays, so the argument count is kept.
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out = valid_utf8(cwd) ? cwd : "";
  for (const auto& a : args) {
    out += '|';
    if (valid_utf8(a)) out += a;
  }
  out += '\0';
  return out;
}

// Only text before the first NUL is used, and there is always a cwd piece. "/w|a||b" plus NUL
// gives cwd "/w" and args {"a", "", "b"}; a lone NUL gives cwd "" and no args.
std::optional<Handover> decode(std::string_view payload) {
  auto nul = payload.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string text = fs::utf8_lossy(payload.substr(0, nul));
  Handover h;
  size_t i = 0;
  bool first = true;
  while (true) {
    size_t j = text.find('|', i);
    std::string piece = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (first) h.cwd = piece;
    else h.args.push_back(piece);
    first = false;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return h;
}

// ---- Instance ----

Instance::Instance(int lock_fd, int listen_fd, std::string socket_path, OnHandover on_handover)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)),
      on_handover_(std::move(on_handover)) {
  // Without a listening socket there is no thread and no wake pipe, but the instance still holds
  // the lock.
  if (listen_fd_ < 0) return;
  // The destructor writes one byte into this pipe to end the listener's poll.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  // Started last, once every member is set. It captures `this`, so the Instance must not move;
  // copying is deleted.
  thread_ = std::thread([this] { accept_loop(); });
}

// The thread is stopped first, so it no longer uses the listening socket. Then the socket is
// removed and closed, and the lock is released last.
Instance::~Instance() {
  if (thread_.joinable()) {
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (listen_fd_ >= 0) {
    // Unlinked while the lock is still ours, so it never removes a successor's socket.
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  // Closing the descriptor releases the flock, so the next start can become the first.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Instance::accept_loop() {
  for (;;) {
    try {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        log_line(std::string("single-instance listener stopped: ") + std::strerror(errno));
        return;
      }
      // Any event on the wake pipe ends the loop, even with a connection waiting.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is tried again on the next poll.
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    } catch (const std::exception& e) {
      log_line(std::string("single-instance hand-over failed: ") + e.what());
    } catch (...) {
    }
  }
}

// The callback runs only after the answer byte was sent, so a later start that already gave up
// never has its arguments acted on.
void Instance::serve(int conn) {
  auto uid = peer_uid(conn);
  if (!uid || *uid != ::getuid()) {
    log_line("single-instance: ignored a hand-over from another user");
    return;
  }
  set_timeouts(conn);
  Header h{};
  // A short header or a wrong tag closes the connection unanswered, and the sender reports that it
  // closed without taking the hand-over.
  if (!read_exact(conn, &h, sizeof h) || h.tag != kTag) return;
  // Even an empty hand-over has its NUL, so a length of 0 cannot be one.
  if (h.length == 0 || h.length > kMaxPayload) {
    log_line("single-instance: ignored a hand-over of " + std::to_string(h.length) + " bytes");
    return;
  }
  std::string payload(h.length, '\0');
  if (!read_exact(conn, payload.data(), payload.size())) return;
  auto handover = decode(payload);
  if (!handover) return;
  // The answer tells the later start that its hand-over was taken. One that
  // gave up waiting (this instance was held up) has told its user so and
  // closed: its hand-over is dropped rather than acted on unannounced.
  const char taken = kTaken;
  // Fails when the later start has already closed after its own timeout.
  if (::send(conn, &taken, 1, MSG_NOSIGNAL) != 1) {
    log_line("single-instance: a later start gave up before its hand-over was read; dropped it");
    return;
  }
  // Runs on the listener thread: single_instance_setup's callback moves the work to the UI thread.
  if (on_handover_) on_handover_(std::move(*handover));
}

// ---- starting ----

std::optional<std::string> send_handover(const std::string& path, const std::string& payload, bool* written) {
  // Stays false until the connection and the peer check have passed.
  if (written) *written = false;
  // The same limit the receiver enforces.
  if (payload.size() > kMaxPayload) return std::string("the argument list is too large to hand over");
  sockaddr_un addr{};
  if (!socket_address(path, addr)) return "socket path too long: " + path;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket failed: ") + std::strerror(errno);
  // Closes the socket and returns the failure text.
  auto fail = [&](const std::string& text) -> std::optional<std::string> {
    ::close(fd);
    return text;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::string("connect failed: ") + std::strerror(errno));
  auto uid = peer_uid(fd);
  // Checked before anything is written, so arguments never reach a socket of another user.
  if (!uid || *uid != ::getuid()) return fail("the single-instance socket belongs to another user");
  set_timeouts(fd, kAnswerTimeoutMs);
  Header h{kTag, uint32_t(payload.size())};
  // From the first byte on, the instance may act on what it reads.
  if (written) *written = true;
  // A failure here keeps `written` true, so acquire does not retry.
  if (!write_exact(fd, &h, sizeof h) || !write_exact(fd, payload.data(), payload.size()))
    return fail(std::string("hand-over failed: ") + std::strerror(errno));
  ::shutdown(fd, SHUT_WR);
  char c = 0;
  ssize_t r;
  do r = ::recv(fd, &c, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r == 1 && c == kTaken) {
    ::close(fd);
    return std::nullopt;
  }
  // The receive timeout set above expired before any answer came.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return fail("no answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " s");
  return fail(r == 0 ? std::string("it closed without taking the hand-over") : std::string("recv failed: ") + std::strerror(errno));
}

Outcome acquire(const std::string& dir, const std::string& name, const std::string& cwd,
                const std::vector<std::string>& args, Instance::OnHandover on_handover) {
  Outcome out;
  const std::string lock_path = dir + "/" + name + ".lock";
  const std::string sock_path = dir + "/" + name + ".sock";
  // O_NOFOLLOW refuses a symbolic link at the lock path; a new file is created with mode 0600.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    out.note = "cannot open " + lock_path + ": " + std::strerror(errno);
    return out;
  }

  // Creates the Instance even when listening failed, so the lock stays held. Later starts then
  // find the lock held but no socket, and end up Alone once the window runs out.
  auto become_first = [&]() {
    out.role = Role::First;
    // A socket left by a killed instance: the lock says nobody serves it.
    ::unlink(sock_path.c_str());
    sockaddr_un addr{};
    int listen_fd = -1;
    if (!socket_address(sock_path, addr)) {
      out.note = "socket path too long: " + sock_path;
    } else if ((listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0 ||
               ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
               ::chmod(sock_path.c_str(), 0600) != 0 || ::listen(listen_fd, 16) != 0) {
      out.note = "cannot listen on " + sock_path + ": " + std::strerror(errno);
      if (listen_fd >= 0) ::close(listen_fd);
      listen_fd = -1;
    }
    out.instance = std::make_unique<Instance>(lock_fd, listen_fd, sock_path, std::move(on_handover));
  };

  const std::string payload = encode(cwd, args);
  // The holder binds its socket right after it takes the lock, and an
  // instance that is ending drops the lock right after its socket: retry
  // both for a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  std::string last_error;
  for (;;) {
    // LOCK_NB makes flock fail at once with EWOULDBLOCK while another process holds the lock.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      become_first();
      return out;
    }
    // EINTR counts like contention and goes on to the next try.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      out.note = "cannot lock " + lock_path + ": " + std::strerror(errno);
      ::close(lock_fd);
      return out;
    }
    // Refused without connecting, as send_handover would refuse the size anyway.
    if (payload.size() > kMaxPayload) {
      out.role = Role::Refused;
      out.note = "the argument list is too large to hand over to the running instance";
      ::close(lock_fd);
      return out;
    }
    bool written = false;
    // Failures before anything was written, such as no socket bound yet or a leftover socket, are
    // retried every 50 ms until the deadline, about 40 tries in 2 s.
    auto failure = send_handover(sock_path, payload, &written);
    if (!failure) {
      out.role = Role::HandedOver;
      ::close(lock_fd);
      return out;
    }
    if (written) {
      // The instance is there but did not take it: never a second try, nor a
      // second window beside the running one.
      out.role = Role::Unanswered;
      out.note = "the running instance did not take this start's arguments (" + *failure + ")";
      ::close(lock_fd);
      return out;
    }
    last_error = *failure;
    // Checked after a failed try, so there is always at least one.
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(50 * 1000);
  }
  ::close(lock_fd);
  // Runs without the lock, so this start neither becomes the instance nor serves later starts.
  out.role = Role::Alone;
  out.note = "the running instance cannot be reached (" + last_error + ")";
  return out;
}

}  // namespace vantrel::platform::single_instance

namespace vantrel::platform::services {

bool single_instance_setup(App& app, const std::vector<std::string>& argv, SecondInstanceCallback on_second) {
  using namespace single_instance;
  std::string dir;
  try {
    // If no private folder can be had, no check is made and the start goes on.
    dir = paths::private_temp_dir(app.context().config.identifier);
  } catch (const std::exception& e) {
    log_line(std::string("single-instance check skipped: ") + e.what());
    return false;
  }
  std::string cwd;
  // getcwd with a null buffer allocates the result; if it fails, cwd stays "".
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  // The App must outlive the Instance, which is kept until the process ends.
  App* target = &app;
  // Runs on the listener thread and only posts the work to the UI thread.
  Outcome outcome = acquire(dir, "single-instance", cwd, argv, [target, on_second](Handover h) {
    target->run_on_ui([target, on_second, h = std::move(h)] {
      // The deep-link rule sees the arguments before the caller's callback does.
      deep_link_handle_later_start(*target, h.args);
      if (on_second) on_second(*target, h.args, h.cwd);
    });
  });
  switch (outcome.role) {
    case Role::First: {
      if (!outcome.note.empty()) log_line("single-instance: " + outcome.note);
      // Held until the process ends.
      static std::unique_ptr<Instance> held;
      // The static is destroyed at normal exit, which stops the listener, removes the socket and
      // releases the lock.
      held = std::move(outcome.instance);
      return false;
    }
    case Role::HandedOver:
      return true;
    case Role::Refused:
    case Role::Unanswered:
      // Not a second window beside the running one: this start ends, as a failure.
      log_line("single-instance: " + outcome.note +
               (outcome.role == Role::Unanswered ? "; nothing was handed over, start it again once the window answers" : ""));
      // _Exit skips stdio flushing and static destructors, so stderr is flushed first.
      std::fflush(stderr);
      std::_Exit(1);
    case Role::Alone:
      log_line("single-instance: " + outcome.note + "; starting on its own");
      return false;
  }
  // Reached only for a value outside the five roles.
  return false;
}

}  // namespace vantrel::platform::services
