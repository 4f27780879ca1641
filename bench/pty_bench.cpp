// Terminal session figures: output throughput to the page's event queue,
// spawn-to-first-output latency, and the cost of idle sessions. Prints;
// asserts nothing.
//
//   pty_bench [--size-mb N] [--runs N] [--sessions N]
//   pty_bench --command '<shell command>' [--runs N]   bare terminal rate of that command only
//   pty_bench --echo N                                  the terminal's own echo time only
// Figures, goals, modes and loads: bench/README.md.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/app.hpp"
#include "pty/commands.hpp"
#include "pty/launch.hpp"
#include "pty/session.hpp"

using namespace vantrel;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string first_line_with(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  return "?";
}

int count_dir(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long rss_kib(pid_t pid = 0) {
  std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  std::string v = first_line_with(path, "VmRSS");
  return v == "?" ? 0 : std::stol(v);
}

void print_machine() {
  utsname u{};
  ::uname(&u);
  std::printf("machine: %s %s %s, %u cpus,%s, memory%s\n", u.sysname, u.release, u.machine,
              std::thread::hardware_concurrency(), first_line_with("/proc/cpuinfo", "model name").c_str(),
              first_line_with("/proc/meminfo", "MemTotal").c_str());
}

// Takes every delivery at once, as a page that keeps up would.
class CountingSink : public platform::PageSink {
 public:
  void post(platform::Delivery d) override {
    bytes += d.weight();
    for (auto& fn : d.delivered)
      if (fn) fn();
  }
  std::atomic<size_t> bytes{0};
};

struct Session {
  platform::App app;
  std::mutex mutex;
  std::condition_variable cv;
  std::string exited_id;
  size_t output_bytes = 0;
  clock_type::time_point first_output{};
  bool have_first = false;

  Session() {
    pty::register_state(app);
    app.events().set_observer([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mutex);
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ":exit") == 0) {
        exited_id = name.substr(4, name.size() - 9);
        cv.notify_all();
      } else if (payload.is_string()) {
        if (!have_first) {
          have_first = true;
          first_output = clock_type::now();
          cv.notify_all();
        }
        output_bytes += payload.get_ref<const std::string&>().size();
      }
    });
  }
  ~Session() {
    for (const auto& id : app.states().get<pty::PtyMap>().ids()) call(pty::kill, {{"ptyId", id}});
    app.states().get<pty::PtyMap>().wait_idle(30000);
    app.events().set_observer({});
  }
  json call(json (*body)(platform::App&, const platform::Invocation&), json args) {
    platform::Invocation inv;
    inv.args = json::parse(args.dump());
    return body(app, inv);
  }
  std::string spawn(const std::string& program, std::vector<std::string> args) {
    json a = {{"command", program}, {"args", args}, {"cols", 120}, {"rows", 40}};
    return call(pty::spawn, {{"args", a}})["pty_id"];
  }
  void reset() {
    std::lock_guard lock(mutex);
    exited_id.clear();
    output_bytes = 0;
    have_first = false;
  }
  void wait_exit(const std::string& id) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return exited_id == id; });
  }
  void wait_first() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return have_first; });
  }
};

std::string make_file(size_t mb) {
  std::string path = "/tmp/vantrel-pty-bench-" + std::to_string(::getpid()) + ".txt";
  std::ofstream out(path, std::ios::binary);
  const std::string line = "the quick brown fox jumps over the lazy dog 0123456789 € äöü — ✓\n";
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  for (size_t i = 0; i < mb; ++i) out << block;
  return path;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Reference: the same file through a bare pseudo terminal, read as fast as
// we can, with no decoding and no events.
double raw_pty_seconds(const std::string& file, size_t read_size) {
  pty::OpenedPty p = pty::open_pty(120, 40);
  pty::LaunchRecord rec;
  rec.program = "cat";
  rec.args = {file};
  rec.env = pty::refreshed_environment({});
  auto t0 = clock_type::now();
  pty::StartedChild child = pty::start_child(rec, p.child_side.get());
  p.child_side.reset();
  std::vector<char> buf(read_size);
  for (;;) {
    pollfd pfd{p.master.get(), POLLIN, 0};
    ::poll(&pfd, 1, -1);
    ssize_t n = ::read(p.master.get(), buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
  }
  double s = seconds_since(t0);
  int status;
  ::waitpid(child.pid, &status, 0);
  return s;
}

// What starting a process costs on this machine at all.
double bare_start_ms(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> text{program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = clock_type::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvp(program, argv.data());
    ::_exit(127);
  }
  int status;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double cat_to_null_seconds(const std::string& file) {
  auto t0 = clock_type::now();
  int rc = std::system(("cat '" + file + "' > /dev/null").c_str());
  (void)rc;
  return seconds_since(t0);
}

// A shell command's output through a bare pseudo terminal: bytes and seconds.
std::pair<size_t, double> raw_command(const std::string& command) {
  pty::OpenedPty p = pty::open_pty(120, 40);
  pty::LaunchRecord rec;
  rec.program = "/bin/sh";
  rec.args = {"-c", command};
  rec.env = pty::refreshed_environment({});
  auto t0 = clock_type::now();
  pty::StartedChild child = pty::start_child(rec, p.child_side.get());
  p.child_side.reset();
  std::vector<char> buf(65536);
  size_t bytes = 0;
  for (;;) {
    pollfd pfd{p.master.get(), POLLIN, 0};
    ::poll(&pfd, 1, -1);
    ssize_t n = ::read(p.master.get(), buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    bytes += size_t(n);
  }
  double s = seconds_since(t0);
  int status;
  ::waitpid(child.pid, &status, 0);
  return {bytes, s};
}

// One key written to a terminal whose program waits, until the line
// discipline's echo of it is read back: the floor under any echo.
std::vector<double> raw_echo_ms(int runs) {
  pty::OpenedPty p = pty::open_pty(120, 40);
  pty::LaunchRecord rec;
  rec.program = "sleep";
  rec.args = {"1000"};
  rec.env = pty::refreshed_environment({});
  pty::StartedChild child = pty::start_child(rec, p.child_side.get());
  p.child_side.reset();
  std::vector<double> ms;
  char buf[256];
  for (int r = 0; r < runs; ++r) {
    auto t0 = clock_type::now();
    if (::write(p.master.get(), "x", 1) != 1) break;
    bool seen = false;
    while (!seen) {
      pollfd pfd{p.master.get(), POLLIN, 0};
      ::poll(&pfd, 1, 1000);
      ssize_t n = ::read(p.master.get(), buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      seen = std::memchr(buf, 'x', size_t(n)) != nullptr;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
  }
  ::kill(child.pid, SIGKILL);
  int status;
  ::waitpid(child.pid, &status, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size_mb = 64;
  int runs = 5, sessions = 100, latency_runs = 50;
  std::string command;
  int echo_runs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--command") command = argv[i + 1];
    else if (k == "--echo") echo_runs = std::stoi(argv[i + 1]);
    else if (k == "--size-mb") size_mb = std::stoul(argv[i + 1]);
    else if (k == "--runs") runs = std::stoi(argv[i + 1]);
    else if (k == "--sessions") sessions = std::stoi(argv[i + 1]);
  }
  print_machine();

  if (!command.empty() || echo_runs > 0) {
    if (!command.empty()) {
      std::vector<double> rates;
      size_t bytes = 0;
      for (int r = 0; r < runs; ++r) {
        auto [b, secs] = raw_command(command);
        bytes = b;
        rates.push_back(double(b) / 1e6 / secs);
      }
      std::printf("bare terminal rate: %.1f MB/s (median of %d runs, %zu bytes) for: %s\n", median(rates), runs, bytes,
                  command.c_str());
    }
    if (echo_runs > 0) {
      std::vector<double> ms = raw_echo_ms(echo_runs);
      std::printf("bare terminal echo: median %.3f ms, p99 %.3f ms (%d keys)\n", median(ms), percentile(ms, 0.99),
                  echo_runs);
    }
    return 0;
  }

  // Throughput: child -> terminal -> output thread -> decoded event script.
  const std::string file = make_file(size_mb);
  const double mb = double(size_mb) * double(1u << 20) / 1e6;
  std::vector<double> ours, raw, raw_small, null_cat;
  {
    Session s;
    CountingSink sink;
    s.app.events().set_sink(&sink);
    for (int r = 0; r < runs; ++r) {
      s.reset();
      std::string id = s.spawn("cat", {file});
      s.app.events().listen("pty:" + id + ":output", 1);
      auto t0 = clock_type::now();
      s.call(pty::start_reader, {{"ptyId", id}});
      s.wait_exit(id);
      ours.push_back(mb / seconds_since(t0));
      raw.push_back(mb / raw_pty_seconds(file, 65536));
      raw_small.push_back(mb / raw_pty_seconds(file, pty::PTY_READ_CHUNK));
      null_cat.push_back(mb / cat_to_null_seconds(file));
    }
    s.app.events().set_sink(nullptr);
  }
  std::printf("\nthroughput, %zu MiB of text, median of %d runs:\n", size_mb, runs);
  std::printf("  cat -> terminal -> events to the page queue : %8.1f MB/s\n", median(ours));
  std::printf("  cat -> bare pseudo terminal, 64 KiB reads     : %8.1f MB/s (reference)\n", median(raw));
  std::printf("  cat -> bare pseudo terminal, 8 KiB reads      : %8.1f MB/s (reference)\n", median(raw_small));
  std::printf("  cat -> /dev/null                              : %8.1f MB/s (reference)\n", median(null_cat));
  ::unlink(file.c_str());

  // Spawn-to-first-output latency (the gate is opened right after spawn).
  for (const auto& [label, program, args] :
       {std::tuple<const char*, const char*, std::vector<std::string>>{"printf x", "printf", {"x"}},
        {"/bin/sh -c 'printf x'", "/bin/sh", {"-c", "printf x"}}}) {
    Session s;
    std::vector<double> ms;
    for (int r = 0; r < latency_runs; ++r) {
      s.reset();
      auto t0 = clock_type::now();
      std::string id = s.spawn(program, args);
      s.call(pty::start_reader, {{"ptyId", id}});
      s.wait_first();
      ms.push_back(std::chrono::duration<double, std::milli>(s.first_output - t0).count());
      s.wait_exit(id);
    }
    std::vector<double> bare;
    for (int r = 0; r < latency_runs; ++r) bare.push_back(bare_start_ms(program, args));
    std::printf("\nspawn to first output, %s, %d runs: median %.2f ms, p90 %.2f ms, max %.2f ms\n", label,
                latency_runs, median(ms), percentile(ms, 0.9), percentile(ms, 1.0));
    std::printf("  reference, fork + exec + exit of the same, no terminal: median %.2f ms\n", median(bare));
  }

  // Idle sessions: what the host pays for each.
  {
    Session s;
    s.call(pty::kill, {{"ptyId", s.spawn("true", {})}});  // warm-up
    s.app.states().get<pty::PtyMap>().wait_idle(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int threads0 = count_dir("/proc/self/task"), fds0 = count_dir("/proc/self/fd");
    const long rss0 = rss_kib();
    std::vector<pid_t> children;
    for (int i = 0; i < sessions; ++i) {
      std::string id = s.spawn("sleep", {"1000"});
      s.call(pty::start_reader, {{"ptyId", id}});
      children.push_back(*s.app.states().get<pty::PtyMap>().child_pid(id));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int threads1 = count_dir("/proc/self/task"), fds1 = count_dir("/proc/self/fd");
    const long rss1 = rss_kib();
    long child_rss = 0;
    for (pid_t c : children) child_rss += rss_kib(c);
    std::printf("\n%d idle sessions (sleep):\n", sessions);
    std::printf("  host threads     : +%d (%.2f per session)\n", threads1 - threads0, double(threads1 - threads0) / sessions);
    std::printf("  host descriptors : +%d (%.2f per session)\n", fds1 - fds0, double(fds1 - fds0) / sessions);
    std::printf("  host resident    : +%ld KiB (%.1f KiB per session)\n", rss1 - rss0, double(rss1 - rss0) / sessions);
    std::printf("  children resident: %ld KiB in all\n", child_rss);
  }
  return 0;
}
