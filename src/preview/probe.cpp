#include "probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/core/args.hpp"

namespace vantrel::preview {

namespace {

struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Starts a non-blocking connect; -1 when it failed at once, else the socket
// (connected already when `done` is set).
int start_connect(int family, uint16_t port, bool& done) {
  done = false;
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc == 0) {
    done = true;
    return fd;
  }
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Open when 127.0.0.1 or ::1 accepts: dev servers told "localhost" often
// listen on ::1 alone. Both are tried at once within one budget.
std::optional<uint16_t> probe_port(uint16_t port) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(PROBE_TIMEOUT_MS);
  Socket socks[2] = {{-1}, {-1}};
  const int families[2] = {AF_INET, AF_INET6};
  for (int i = 0; i < 2; ++i) {
    bool done = false;
    socks[i].fd = start_connect(families[i], port, done);
    if (done) return port;
  }
  for (;;) {
    pollfd p[2];
    int which[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (socks[i].fd < 0) continue;
      p[n] = pollfd{socks[i].fd, POLLOUT, 0};
      which[n++] = i;
    }
    if (n == 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return std::nullopt;
    int r = ::poll(p, n, int(left));
    if (r == 0) return std::nullopt;
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      Socket& s = socks[which[k]];
      // A refused connect polls as writable too: only the pending error tells.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return port;
      ::close(s.fd);
      s.fd = -1;
    }
  }
}

std::vector<uint16_t> probe_all(const std::vector<uint16_t>& ports, const ThreadStarter& start) {
  std::vector<uint16_t> open;
  if (ports.empty()) return open;
  // Each probe writes only its own slot; the slots outlive every thread.
  auto found = std::make_unique<std::optional<uint16_t>[]>(ports.size());
  std::vector<std::thread> threads(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    auto* slot = &found[i];
    uint16_t port = ports[i];
    std::function<void()> fn = [slot, port] {
      try {
        *slot = probe_port(port);
      } catch (...) {
        // An abnormal end counts as closed.
      }
    };
    try {
      threads[i] = start ? start(std::move(fn)) : std::thread(std::move(fn));
    } catch (...) {
      // No thread: the port counts as closed.
    }
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    if (threads[i].joinable()) threads[i].join();
    if (found[i]) open.push_back(*found[i]);
  }
  return open;
}

json probe_ports(platform::App&, const platform::Invocation& inv) {
  // Every value is checked before any probe starts.
  const std::vector<uint16_t> ports = platform::args::required(inv, "ports", platform::args::as_u16_list);
  return probe_all(ports);
}

}  // namespace vantrel::preview
