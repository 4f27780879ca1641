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

// Waits for the connect to settle; EINTR keeps the original deadline.
bool wait_writable(int fd) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(PROBE_TIMEOUT_MS);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, int(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::optional<uint16_t> probe_port(uint16_t port) {
  Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return port;
  if (errno != EINPROGRESS) return std::nullopt;
  if (!wait_writable(s.fd)) return std::nullopt;
  // A refused connect polls as writable too: only the pending error tells.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  return port;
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
