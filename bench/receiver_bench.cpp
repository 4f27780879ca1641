// Loopback receiver figures: OTLP log posts per second and their latency from
// concurrent clients on kept-alive connections (as exporters send them) and
// on a fresh connection each, and the tool-call round trip (bridge post to
// answer). Prints; asserts nothing.
//
//   receiver_bench [--clients N] [--posts N] [--calls N]
//   receiver_bench --port P [--clients N] [--posts N] [--path /v1/logs]
//       only the load, against a receiver (or any server) already listening
//       on 127.0.0.1:P; bench/receiver.mjs uses it for the real program.
// Figures, goals, modes and loads: bench/README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "otel_receiver/commands.hpp"
#include "platform/core/app.hpp"

using namespace vantrel;
using clock_type = std::chrono::steady_clock;

namespace {

std::string first_line_with(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  return "?";
}

void print_machine() {
  utsname u{};
  ::uname(&u);
  std::printf("machine: %s %s %s, %u cpus,%s, memory%s\n", u.sysname, u.release, u.machine,
              std::thread::hardware_concurrency(), first_line_with("/proc/cpuinfo", "model name").c_str(),
              first_line_with("/proc/meminfo", "MemTotal").c_str());
  std::printf("compiler: g++ %s\n", __VERSION__);
}

// One request on a fresh connection that asks to be closed after its answer;
// answers the bytes received (empty on failure).
std::string round_trip(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t off = 0;
    while (off < request.size()) {
      ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request on a kept-alive connection: reads exactly one answer (by its
// Content-Length). Answers its status line and body, empty on failure.
std::string exchange(int fd, const std::string& request, std::string& pending) {
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return {};
    off += size_t(n);
  }
  char buf[8192];
  for (;;) {
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = pending.find("Content-Length: ");
      if (cl == std::string::npos || cl > end) cl = pending.find("content-length: ");
      size_t length = cl != std::string::npos && cl < end ? size_t(std::atol(pending.c_str() + cl + 16)) : 0;
      if (pending.size() >= end + 4 + length) {
        std::string answer = pending.substr(0, end + 4 + length);
        pending.erase(0, end + 4 + length);
        return answer;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    pending.append(buf, size_t(n));
  }
}

// The receiver's per-run header line ("name: secret\r\n"), carried by every post.
std::string g_secret_line;

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + g_secret_line + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A logs export of one turn, shaped as Claude Code sends it.
std::string logs_export(int i) {
  auto attr = [](const char* k, const std::string& v) {
    return std::string(R"({"key":")") + k + R"(","value":{"stringValue":")" + v + R"("}})";
  };
  std::string sid = "bench-session-" + std::to_string(i % 8), pid = "prompt-" + std::to_string(i);
  std::string common = attr("session.id", sid) + "," + attr("prompt.id", pid) + "," + attr("user.id", "u") + ",";
  return R"({"resourceLogs":[{"resource":{"attributes":[)" + attr("service.name", "claude-code") +
         R"(]},"scopeLogs":[{"scope":{"name":"com.anthropic.claude_code.events"},"logRecords":[)"
         R"({"body":{"stringValue":"claude_code.user_prompt"},"attributes":[)" + common +
         attr("event.name", "user_prompt") + "," + attr("prompt", "make the tests pass") + R"(]},)"
         R"({"body":{"stringValue":"claude_code.api_request"},"attributes":[)" + common +
         attr("event.name", "api_request") + "," + attr("model", "claude-sonnet-4-5") + "," +
         attr("input_tokens", "1200") + "," + attr("output_tokens", "340") + "," + attr("cost_usd", "0.0123") + "," +
         attr("duration_ms", "2100") + "]}]}]}]}";
}

void print_distribution(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
  std::printf("%s latency (us): p50 %.0f, p90 %.0f, p99 %.0f, max %.0f (%zu samples)\n", what, at(0.5), at(0.9),
              at(0.99), us.empty() ? 0.0 : us.back(), us.size());
}

json call(platform::App& app, json (*body)(platform::App&, const platform::Invocation&), json args) {
  platform::Invocation inv;
  inv.args = std::move(args);
  return body(app, inv);
}

}  // namespace

// Posts OTLP log exports from `clients` threads; prints rate and latency.
// Answers the posts per second.
double load(uint16_t port, int clients, int posts, bool keep_alive, const std::string& path, const char* label) {
  std::vector<std::vector<double>> per_client(static_cast<size_t>(clients));
  std::atomic<int> next{0}, failures{0};
  auto t0 = clock_type::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = -1;
      std::string pending;
      for (int i; (i = next.fetch_add(1)) < posts;) {
        std::string request = post(path, logs_export(i), keep_alive ? "" : "Connection: close\r\n");
        auto s = clock_type::now();
        std::string answer;
        if (keep_alive) {
          if (fd < 0) fd = connect_loopback(port);
          answer = fd < 0 ? std::string() : exchange(fd, request, pending);
          if (answer.empty() && fd >= 0) {
            ::close(fd);
            fd = -1;
            pending.clear();
          }
        } else {
          answer = round_trip(port, request);
        }
        per_client[size_t(c)].push_back(std::chrono::duration<double, std::micro>(clock_type::now() - s).count());
        if (answer.rfind("HTTP/1.1 200", 0) != 0) failures.fetch_add(1);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::vector<double> all;
  for (auto& v : per_client) all.insert(all.end(), v.begin(), v.end());
  std::printf("%s: %d posts from %d clients in %.2f s = %.0f posts/s, %d failed\n", label, posts, clients, secs,
              double(posts) / secs, failures.load());
  print_distribution(label, all);
  std::fflush(stdout);
  return double(posts) / secs;
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int clients = 8, posts = 2000, calls = 500, external = 0;
  std::string path = "/v1/logs";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clients = std::atoi(argv[i + 1]);
    else if (a == "--posts") posts = std::atoi(argv[i + 1]);
    else if (a == "--calls") calls = std::atoi(argv[i + 1]);
    else if (a == "--port") external = std::atoi(argv[i + 1]);
    else if (a == "--path") path = argv[i + 1];
    else if (a == "--secret-file") {
      // The program's own hook header file: "name: secret".
      std::ifstream in(argv[i + 1]);
      std::getline(in, g_secret_line);
      g_secret_line += "\r\n";
    }
  }
  if (external) {
    // Only the load, against a server already running.
    load(uint16_t(external), clients, posts, true, path, "otlp log posts, kept alive");
    std::_Exit(0);
  }
  print_machine();

  auto ctx = std::make_shared<platform::AppContext>();
  ctx->config.identifier = "bench.vantrel";
  auto* app = new platform::App(ctx);  // kept: the receiver thread holds it
  otel_receiver::register_states(*app);

  // The page: answers each tool call from a thread of its own, as the UI thread would.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> calls_seen;
  app->events().set_observer([&](const std::string& name, const json& payload) {
    if (name != "corvin:tool-call") return;
    json c = json::parse(payload.get<std::string>());
    {
      std::lock_guard lock(m);
      calls_seen.push_back(c["id"]);
    }
    cv.notify_one();
  });
  const uint16_t port = call(*app, otel_receiver::otel_receiver_port, json::object()).get<uint16_t>();
  g_secret_line = std::string(otel_receiver::kReceiverSecretHeader) + ": " + otel_receiver::receiver_secret(*app) + "\r\n";

  // 1. OTLP log posts from concurrent clients.
  load(port, clients, posts, true, path, "otlp log posts, kept alive");
  load(port, clients, posts, false, path, "otlp log posts, a connection each");

  // 2. Tool-call round trip: bridge post, event, result, answer.
  call(*app, otel_receiver::corvin_bridge_arm, {{"secret", "bench-secret"}});
  std::atomic<bool> stop{false};
  std::thread page([&] {
    std::unique_lock lock(m);
    while (!stop) {
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !calls_seen.empty() || stop; });
      while (!calls_seen.empty()) {
        std::string id = calls_seen.front();
        calls_seen.pop_front();
        lock.unlock();
        try {
          call(*app, otel_receiver::corvin_tool_result, {{"id", id}, {"resultJson", R"({"ok":true})"}});
        } catch (...) {
        }
        lock.lock();
      }
    }
  });
  std::vector<double> rt;
  int bad = 0;
  int fd = connect_loopback(port);
  std::string pending;
  for (int i = 0; i < calls; ++i) {
    std::string body = json{{"id", "call_" + std::to_string(i + 1)}, {"name", "get_activity"}, {"arguments", json::object()}}.dump();
    auto s = clock_type::now();
    std::string answer = exchange(fd, post("/corvin/tool", body, "x-vantrel-secret: bench-secret\r\n"), pending);
    rt.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - s).count());
    if (answer.find("{\"ok\":true}") == std::string::npos) ++bad;
  }
  ::close(fd);
  stop = true;
  cv.notify_all();
  page.join();
  std::printf("tool calls: %d sequential on one connection, %d without their result\n", calls, bad);
  print_distribution("tool-call round trip", rt);
  std::fflush(stdout);
  std::_Exit(0);
}
