// probe_ports against real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/core/app.hpp"
#include "preview/probe.hpp"

namespace vantrel::preview {
namespace {

// Reads back the port the kernel assigned at bind, from the address of whichever family the socket
// has.
uint16_t port_of(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Owns a loopback listening socket and any client sockets it opened. Moving transfers them, and
// the destructor closes them all.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> clients;

  // Binding with port 0 lets the kernel choose a free port, which port_of reads back. Throws if
  // bind or listen fails.
  static Listener v4(int backlog = 16) {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, backlog) != 0)
      throw std::runtime_error("listen failed");
    l.port = port_of(l.fd);
    return l;
  }
  // Only on ::1; nullopt when this machine has no IPv6 loopback.
  static std::optional<Listener> v6_only() {
    Listener l;
    l.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // IPV6_V6ONLY stops the socket from also taking IPv4, so a probe that reaches it must have
    // tried ::1.
    int one = 1;
    ::setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, 16) != 0) return std::nullopt;
    l.port = port_of(l.fd);
    return l;
  }
  // Fills the accept queue so that further connects hang.
  void fill_backlog() {
    // Connects are non-blocking. One that becomes writable within 200 ms means the queue still had
    // room. The first that stays pending shows the queue is full, and it is left open in clients.
    // If eight connects all complete, this throws.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      clients.push_back(c);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) return;
    }
    throw std::runtime_error("backlog never filled");
  }
  bool has_pending_connection() const {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a snapshot. Readable means a connection is waiting to be accepted,
    // which is how a probe reaching the listener would show.
    return ::poll(&p, 1, 0) == 1;
  }
  Listener() = default;
  // The source's fd becomes -1 so that only one destructor closes it. The clients move across with
  // it.
  Listener(Listener&& o) noexcept : fd(std::exchange(o.fd, -1)), port(o.port), clients(std::move(o.clients)) {}
  ~Listener() {
    for (int c : clients) ::close(c);
    if (fd >= 0) ::close(fd);
  }
};

// A port nothing listens on (bound once, then released).
uint16_t refused_port() {
  // The listener is destroyed on return, closing its socket, so connects to the port are refused
  // while nothing else binds it.
  Listener l = Listener::v4();
  return l.port;
}

json call(json args) {
  platform::App app;
  platform::Invocation inv;
  inv.name = "probe_ports";
  // Round-trips the arguments through text so they take exactly the form a page call has.
  inv.args = json::parse(args.dump());  // as the page's call carries it
  return probe_ports(app, inv);
}

TEST(ProbePorts, OnlyCleanConnectsCountAsOpen) {
  Listener open = Listener::v4();
  Listener full = Listener::v4(0);
  full.fill_backlog();
  auto v6 = Listener::v6_only();
  const uint16_t refused = refused_port();
  // Without IPv6 the refused port fills that slot, so only the two open entries are expected then.
  const uint16_t v6_port = v6 ? v6->port : refused;
  // The ports are refused, open, full backlog, IPv6-only, 0 and open again. Only ports whose
  // connect completes come back, duplicates kept in order. The full backlog and port 0 count as
  // closed.
  json got = call({{"ports", {refused, open.port, full.port, v6_port, 0, open.port}}});
  // A server on ::1 alone is open too: dev servers told "localhost" often listen there.
  if (!v6) {
    EXPECT_EQ(got, json::array({open.port, open.port}));
    GTEST_SKIP() << "no IPv6 loopback: the IPv6-only case was not exercised";
  }
  EXPECT_EQ(got, json::array({open.port, v6_port, open.port}));
}

TEST(ProbePorts, OrderAndDuplicatesAreKept) {
  Listener a = Listener::v4();
  Listener b = Listener::v4();
  EXPECT_EQ(call({{"ports", {b.port, a.port, b.port}}}), json::array({b.port, a.port, b.port}));
  // An empty list gives an empty array.
  EXPECT_EQ(call({{"ports", json::array()}}), json::array());
}

// Every value is checked before anything is probed.
TEST(ProbePorts, MalformedArgumentsProbeNothing) {
  // witness is a real listening port, listed first in the bad lists. If it shows no pending
  // connection afterwards, nothing was probed before the bad value was rejected.
  Listener witness = Listener::v4();
  const std::string pre = "invalid args `ports` for command `probe_ports`: ";
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "command probe_ports missing required key ports"},
      {{{"ports", nullptr}}, "command probe_ports missing required key ports"},
      {{{"ports", witness.port}}, pre + "invalid type: integer `" + std::to_string(witness.port) + "`, expected a sequence"},
      {{{"ports", "3000"}}, pre + "invalid type: string \"3000\", expected a sequence"},
      {{{"ports", {{"p", witness.port}}}}, pre + "invalid type: map, expected a sequence"},
      {{{"ports", {witness.port, -1}}}, pre + "invalid value: integer `-1`, expected u16"},
      {{{"ports", {witness.port, 65536}}}, pre + "invalid value: integer `65536`, expected u16"},
      {{{"ports", {witness.port, 70000}}}, pre + "invalid value: integer `70000`, expected u16"},
      {{{"ports", {witness.port, 80.5}}}, pre + "invalid type: floating point `80.5`, expected u16"},
      {{{"ports", {witness.port, "80"}}}, pre + "invalid type: string \"80\", expected u16"},
      {{{"ports", {witness.port, nullptr}}}, pre + "invalid type: null, expected u16"},
      {{{"ports", {witness.port, true}}}, pre + "invalid type: boolean `true`, expected u16"},
  };
  for (const auto& [args, error] : cases) {
    try {
      call(args);
      // Returning normally is a failure. Each case must throw CommandError with exactly this text.
      ADD_FAILURE() << "accepted " << args.dump();
    } catch (const platform::CommandError& e) {
      EXPECT_EQ(e.text, error) << args.dump();
    }
    EXPECT_FALSE(witness.has_pending_connection()) << args.dump();
  }
}

TEST(ProbePorts, AProbeThreadThatCannotStartCountsAsClosed) {
  Listener a = Listener::v4();
  Listener b = Listener::v4();
  int started = 0;
  // The second thread start throws the resource_unavailable_try_again system_error. probe_all must
  // count that port, b, as closed rather than fail, so both a entries remain.
  ThreadStarter refuse_second = [&](std::function<void()> fn) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  };
  EXPECT_EQ(probe_all({a.port, b.port, a.port}, refuse_second), (std::vector<uint16_t>{a.port, a.port}));
}

}  // namespace
}  // namespace vantrel::preview
