// The command table: names, kinds and where bodies run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "main/commands.hpp"
#include "pty/commands.hpp"

namespace vantrel::app {
namespace {

// The trust waits for Claude Code's lock on its settings file, never on the UI thread.
TEST(CommandTable, SixteenNamesSevenAsynchronous) {
  const std::set<std::string> async = {"pty_spawn", "pty_start_reader", "pty_write", "pty_resize",
                                       "pty_kill",  "probe_ports",      "trust_claude_projects"};
  const std::set<std::string> sync = {"corvin_start", "corvin_send", "corvin_stop",
                                      "corvin_write_bridge_files", "corvin_bridge_arm", "corvin_tool_result",
                                      "otel_receiver_port", "otel_hook_settings_path", "read_claude_session"};
  std::set<std::string> seen_async, seen_sync;
  for (const auto& spec : APP_COMMANDS) {
    ASSERT_NE(spec.body, nullptr) << spec.name;
    (spec.kind == CommandKind::Async ? seen_async : seen_sync).insert(std::string(spec.name));
  }
  EXPECT_EQ(seen_async, async);
  EXPECT_EQ(seen_sync, sync);
}

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  json value;
  std::thread::id thread;

  platform::Responder responder() {
    return platform::Responder([this](bool success, json v) {
      std::lock_guard lock(mutex);
      done = true;
      ok = success;
      value = std::move(v);
      thread = std::this_thread::get_id();
      cv.notify_all();
    });
  }
  bool wait(int ms = 10000) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
  }
};

TEST(CommandTable, NamesMatchExactly) {
  platform::App app;
  pty::register_state(app);
  for (std::string name : {"PTY_KILL", "pty_kill ", " pty_kill", "Pty_Kill", "pty-kill", "plugin:pty|kill", ""}) {
    platform::Invocation inv;
    inv.name = name;
    inv.args = {{"ptyId", "x"}};
    EXPECT_FALSE(invoke_handler(app, inv)) << '"' << name << '"';
  }
}

// A listener whose accept queue is full: connects to it hang until timeout.
struct FullBacklogListener {
  int fd = -1;
  std::vector<int> clients;
  uint16_t port = 0;
  FullBacklogListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      clients.push_back(c);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) break;  // this one hangs: the queue is full
    }
  }
  ~FullBacklogListener() {
    for (int c : clients) ::close(c);
    ::close(fd);
  }
};

// Asynchronous bodies run on a worker and answer later; a slow one does not
// hold up a synchronous call made after it.
TEST(CommandTable, AsynchronousBodiesRunOnWorkers) {
  FullBacklogListener hanging;
  platform::App app;
  pty::register_state(app);
  Answer probe;
  platform::Invocation slow;
  slow.name = "probe_ports";
  slow.args = json::parse("{\"ports\":[" + std::to_string(hanging.port) + "]}");
  slow.responder = probe.responder();
  ASSERT_TRUE(invoke_handler(app, slow));

  Answer quick;
  platform::Invocation sync_call;
  sync_call.name = "corvin_stop";
  sync_call.responder = quick.responder();
  ASSERT_TRUE(invoke_handler(app, sync_call));
  // Answered on this thread before the handler returned, while the probe
  // still waits for its connection.
  EXPECT_TRUE(sync_call.responder.settled());
  EXPECT_EQ(quick.thread, std::this_thread::get_id());
  EXPECT_FALSE(slow.responder.settled());

  ASSERT_TRUE(probe.wait());
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(probe.value, json::array());
  EXPECT_NE(probe.thread, std::this_thread::get_id());
}

TEST(CommandTable, ArgumentErrorsComeBackAsRejections) {
  platform::App app;
  pty::register_state(app);
  Answer a;
  platform::Invocation inv;
  inv.name = "pty_write";
  inv.args = {{"pty_id", "x"}, {"data", "y"}};
  inv.responder = a.responder();
  ASSERT_TRUE(invoke_handler(app, inv));
  ASSERT_TRUE(a.wait());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "command pty_write missing required key ptyId");
}

}  // namespace
}  // namespace vantrel::app
