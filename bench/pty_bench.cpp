// Terminal session figures: output throughput to the page's event queue,
// spawn-to-first-output latency, and the cost of idle sessions. Prints;
// asserts nothing.
//
//   pty_bench [--size-mb N] [--runs N] [--sessions N]
//   pty_bench --command '<shell command>' [--runs N]   bare terminal rate of that command only
//   pty_bench --echo N                                  the terminal's own echo time only
//   pty_bench --kill N[,N...] [--runs N]                ending N sessions at once only (e.g. --kill 10,100)
// Figures, goals, modes and loads: bench/README.md.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/app.hpp"
#include "pty/commands.hpp"
#include "pty/launch.hpp"
#include "pty/session.hpp"
#include "../tests/fixtures/pty/harness.hpp"

using namespace vantrel;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Returns the text after the first ':' of the first line that starts with key, or "?" when no line
// does. A matching line without ':' is returned whole, since npos + 1 wraps to 0.
std::string first_line_with(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  return "?";
}

// Names starting with '.' are skipped, which drops "." and "..". A directory that cannot be opened
// counts 0.
int count_dir(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// pid 0 reads this process. A value such as "   5120 kB" parses to 5120 because stol skips the
// leading spaces and stops at the unit. A process that has gone gives "?" and so 0.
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
  // Adds each delivery's weight and runs its callbacks at once, so nothing is ever held back
  // waiting for the page.
  void post(platform::Delivery d) override {
    bytes += d.weight();
    for (auto& fn : d.delivered)
      if (fn) fn();
  }
  // Atomic because post may be called from whichever thread delivers.
  std::atomic<size_t> bytes{0};
};

// One App with an event observer that records, under mutex, the latest exit, the output byte count
// and the time of the first output. The waits below block on cv until the observer sets what they
// wait for.
struct Session {
  platform::App app;
  std::mutex mutex;
  std::condition_variable cv;
  std::string exited_id;
  size_t output_bytes = 0;
  clock_type::time_point first_output{};
  bool have_first = false;

  // Events whose name ends in ":exit" mark an exit. Events with a string payload count as output,
  // and the first one stamps first_output.
  Session() {
    pty::register_state(app);
    app.events().set_observer([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mutex);
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ":exit") == 0) {
        // Strips a four-character prefix and the five-character ":exit". For example, "pty:7:exit"
        // (10 chars) gives substr(4, 1) = "7".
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
  // Kills every session still in the map and waits for the map to go idle. It clears the observer
  // last because the observer captures this.
  ~Session() {
    for (const auto& id : app.states().get<pty::PtyMap>().ids()) call(pty::kill, {{"ptyId", id}});
    app.states().get<pty::PtyMap>().wait_idle(30000);
    app.events().set_observer({});
  }
  // The command gets a freshly parsed copy of args in an otherwise default Invocation.
  json call(json (*body)(platform::App&, const platform::Invocation&), json args) {
    platform::Invocation inv;
    inv.args = json::parse(args.dump());
    return body(app, inv);
  }
  // Every session is spawned at 120 columns by 40 rows. The answer's pty_id is the key for later
  // calls.
  std::string spawn(const std::string& program, std::vector<std::string> args) {
    json a = {{"command", program}, {"args", args}, {"cols", 120}, {"rows", 40}};
    return call(pty::spawn, {{"args", a}})["pty_id"];
  }
  // Clears the per-run fields, so each run's waits see only that run's events.
  void reset() {
    std::lock_guard lock(mutex);
    exited_id.clear();
    output_bytes = 0;
    have_first = false;
  }
  // exited_id holds only the most recent exit, so this returns once that exit is id's.
  void wait_exit(const std::string& id) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return exited_id == id; });
  }
  void wait_first() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return have_first; });
  }
};

// The block is the smallest whole number of lines reaching 1 MiB, so the file is mb copies of
// slightly more than 1 MiB. The line mixes ASCII with multi-byte UTF-8 characters.
std::string make_file(size_t mb) {
  std::string path = "/tmp/vantrel-pty-bench-" + std::to_string(::getpid()) + ".txt";
  std::ofstream out(path, std::ios::binary);
  const std::string line = "the quick brown fox jumps over the lazy dog 0123456789 € äöü — ✓\n";
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  for (size_t i = 0; i < mb; ++i) out << block;
  return path;
}

// Takes the upper of the two middle elements when the count is even, and gives 0 when empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // The index is floor(p * size) clamped to the last element. For 50 samples, p = 0.9 gives index
  // 45, and p = 1.0 gives 50, clamped to 49, the maximum.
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
  // Timing starts before the child is started, so process start is part of the figure.
  auto t0 = clock_type::now();
  pty::StartedChild child = pty::start_child(rec, p.child_side.get());
  // The parent drops its copy of the child side, so the master reports end of input once the child
  // has closed it.
  p.child_side.reset();
  std::vector<char> buf(read_size);
  for (;;) {
    pollfd pfd{p.master.get(), POLLIN, 0};
    ::poll(&pfd, 1, -1);
    ssize_t n = ::read(p.master.get(), buf.data(), buf.size());
    // EAGAIN and EINTR retry. Any other error, or 0, ends the read; with no child side left, that
    // is how the end shows.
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
    // Only stdout is sent to /dev/null, so output costs no terminal or pipe.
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
  // Runs through the shell. The path is single-quoted, so spaces in it stay one word.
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
  // The parent's child side is closed, as in raw_pty_seconds, so the loop ends when the command's
  // side closes.
  p.child_side.reset();
  std::vector<char> buf(65536);
  size_t bytes = 0;
  for (;;) {
    pollfd pfd{p.master.get(), POLLIN, 0};
    ::poll(&pfd, 1, -1);
    ssize_t n = ::read(p.master.get(), buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    // Only successful reads are added, so bytes is what the master actually delivered.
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
  // sleep never reads its input, so the only reply to a key is the line discipline's echo.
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
      // If a read returns 0 or a non-retry error, the run ends unseen, but its time is still
      // recorded.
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

// Calls fn(pid, state) for every process of session `sid` in /proc. A
// process that ends while it is read is passed over.
template <class Fn>
void for_each_member(pid_t sid, Fn fn) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    // Only all-digit names under /proc are processes. Filtering on the first character is enough
    // to skip the rest.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[64], buf[512];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    // Fields are read after the last ')' because the command name in parentheses may itself hold
    // spaces or ')'.
    const char* close = std::strrchr(buf, ')');
    char state;
    int ppid, pgrp, session;
    if (!close || std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    // A process whose stat cannot be opened or read, because it ended meanwhile, is skipped above.
    if (session == sid) fn(pid_t(std::atoi(e->d_name)), state);
  }
  ::closedir(d);
}

// Members of session `sid`: all, and those that are zombies.
std::pair<int, int> session_members(pid_t sid) {
  int all = 0, zombies = 0;
  for_each_member(sid, [&](pid_t, char state) {
    ++all;
    if (state == 'Z') ++zombies;
  });
  return {all, zombies};
}

// Each session: a shell whose jobs left zombies behind (a job that execs
// without reaping its child) beside plain jobs, as a build or a test run does.
constexpr const char* kKillScript =
    "for i in 1 2; do sh -c 'sleep 0 & exec sleep 300' & sleep 300 & done; wait";
// 1 + 2 * 3 = 7 members, of which 2 are zombies, one per round.
constexpr int kKillMembers = 1 + 2 * 3;  // the shell, and per round a job, its zombie and a sleep

// Runs `fn(i)` for i in [0, n) on n threads released together; answers each one's milliseconds.
template <class Fn>
std::vector<double> all_at_once(int n, Fn fn) {
  // Each thread writes only its own slot, so ms needs no lock.
  std::vector<double> ms(size_t(n), 0);
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(m);
        // All threads block here until go is set. Releasing them under the same condition starts
        // the n calls as close together as the scheduler allows.
        cv.wait(lock, [&] { return go; });
      }
      auto t0 = clock_type::now();
      fn(i);
      // Only fn is timed, not the wait for the release.
      ms[size_t(i)] = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    });
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return ms;
}

// The host's pty_kill of n sessions at once, each holding zombies.
std::vector<double> host_kill_ms(Session& s, int n) {
  std::vector<std::string> ids;
  std::vector<pid_t> sids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(s.spawn("/bin/sh", {"-c", kKillScript}));
    s.call(pty::start_reader, {{"ptyId", ids.back()}});
    // The child's pid serves as the session id that for_each_member matches.
    sids.push_back(*s.app.states().get<pty::PtyMap>().child_pid(ids.back()));
  }
  // One 60-second deadline is shared by all sessions. Each waits until its session shows exactly 7
  // members with 2 zombies, so every kill faces the same load.
  auto deadline = clock_type::now() + std::chrono::seconds(60);
  for (pid_t sid : sids)
    while (session_members(sid) != std::pair<int, int>{kKillMembers, 2} && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto ms = all_at_once(n, [&](int i) { s.call(pty::kill, {{"ptyId", ids[size_t(i)]}}); });
  int left = 0;
  for (pid_t sid : sids)
    for_each_member(sid, [&](pid_t pid, char) { left += !pty::testing::dying(pid); });
  if (left) std::printf("  (%d members could still run after their kill answered)\n", left);
  // Waiting for the map to go idle keeps one round's sessions from overlapping the next round's.
  s.app.states().get<pty::PtyMap>().wait_idle(30000);
  return ms;
}

// Pidfds of the live members of session `sid` (the leader too).
std::vector<pty::UniqueFd> live_member_fds(pid_t sid) {
  std::vector<pty::UniqueFd> out;
  for_each_member(sid, [&](pid_t pid, char state) {
    if (state == 'Z') return;
    // Zombies get no pidfd because they have already exited. A pidfd turns readable when its
    // process exits.
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) out.push_back(pty::UniqueFd(fd));
  });
  return out;
}

// Reference: the same sessions on bare pseudo terminals, each ended by one
// kill of its process group (where all its members are), waited for through
// pidfds taken beforehand: what the kernel itself needs to end them.
std::vector<double> bare_kill_ms(int n) {
  std::vector<pty::OpenedPty> ptys;
  std::vector<pty::StartedChild> children;
  for (int i = 0; i < n; ++i) {
    ptys.push_back(pty::open_pty(120, 40));
    pty::LaunchRecord rec;
    rec.program = "/bin/sh";
    rec.args = {"-c", kKillScript};
    rec.env = pty::refreshed_environment({});
    children.push_back(pty::start_child(rec, ptys.back().child_side.get()));
    ptys.back().child_side.reset();
  }
  // The output is read away so that nothing waits on the terminal.
  std::atomic<bool> reading{true};
  std::thread drain([&] {
    char buf[4096];
    while (reading) {
      // Drains every master about every 5 ms until reading goes false.
      for (auto& p : ptys) (void)!::read(p.master.get(), buf, sizeof buf);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto deadline = clock_type::now() + std::chrono::seconds(60);
  // Uses the same 7-member, 2-zombie wait as host_kill_ms, so both sides kill equal sessions.
  for (auto& c : children)
    while (session_members(c.pid) != std::pair<int, int>{kKillMembers, 2} && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::vector<pty::UniqueFd>> members;
  // The pidfds are taken before any kill, so every exit can still be seen.
  for (auto& c : children) members.push_back(live_member_fds(c.pid));
  auto ms = all_at_once(n, [&](int i) {
    ::kill(-children[size_t(i)].pid, SIGKILL);
    std::vector<pollfd> fds;
    for (auto& m : members[size_t(i)]) fds.push_back({m.get(), POLLIN, 0});
    while (!fds.empty()) {
      ::poll(fds.data(), fds.size(), -1);
      // Descriptors that reported any event are removed. The kill's time ends when every live
      // member has exited.
      fds.erase(std::remove_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }), fds.end());
    }
  });
  reading = false;
  drain.join();
  // Leaders are reaped only after timing, so reaping is not part of the figure.
  for (auto& c : children) {
    int status;
    ::waitpid(c.pid, &status, 0);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size_mb = 64;
  int runs = 5, sessions = 100, latency_runs = 50;
  std::string command;
  int echo_runs = 0;
  std::vector<int> kill_counts;
  // Arguments are read in flag–value pairs. A trailing flag without a value and unknown flags are
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--command") command = argv[i + 1];
    else if (k == "--echo") echo_runs = std::stoi(argv[i + 1]);
    else if (k == "--kill") {
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) kill_counts.push_back(std::stoi(n));
    }
    else if (k == "--size-mb") size_mb = std::stoul(argv[i + 1]);
    else if (k == "--runs") runs = std::stoi(argv[i + 1]);
    else if (k == "--sessions") sessions = std::stoi(argv[i + 1]);
  }
  print_machine();

  // Kill mode runs alone and returns. It takes precedence over --command and --echo.
  if (!kill_counts.empty()) {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = 0;
      std::fclose(f);
    }
    std::printf("mode: the host's pty_kill as the command road runs it (no window); load %.2f; %d runs each\n", load,
                runs);
    for (int n : kill_counts) {
      std::vector<double> ours, bare;
      // One Session per count is reused across runs, so each run adds n samples and ours holds
      // runs * n kills.
      Session s;
      for (int r = 0; r < runs; ++r) {
        auto a = host_kill_ms(s, n);
        auto b = bare_kill_ms(n);
        ours.insert(ours.end(), a.begin(), a.end());
        bare.insert(bare.end(), b.begin(), b.end());
      }
      std::printf("\nkilling %d sessions at once (%d members each, 2 of them zombies), %zu kills:\n", n, kKillMembers,
                  ours.size());
      std::printf("  pty_kill              : p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms\n", median(ours),
                  percentile(ours, 0.99), percentile(ours, 1.0));
      std::printf("  bare pty, killpg      : p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms (reference)\n", median(bare),
                  percentile(bare, 0.99), percentile(bare, 1.0));
      // Divisors are floored at 1e-3 ms, so a zero reference does not divide by zero.
      std::printf("  ratio p50 %.1fx, p99 %.1fx\n", median(ours) / std::max(median(bare), 1e-3),
                  percentile(ours, 0.99) / std::max(percentile(bare, 0.99), 1e-3));
    }
    return 0;
  }

  if (!command.empty() || echo_runs > 0) {
    if (!command.empty()) {
      std::vector<double> rates;
      size_t bytes = 0;
      for (int r = 0; r < runs; ++r) {
        auto [b, secs] = raw_command(command);
        bytes = b;
        // Rate is in decimal MB per second: bytes / 1e6 / seconds.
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
  // Converts MiB to decimal MB. For example, 64 gives 64 * 1048576 / 1e6 = 67.108864.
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
      // Timing starts at start_reader, after spawn and the listen, and runs to the exit event.
      auto t0 = clock_type::now();
      s.call(pty::start_reader, {{"ptyId", id}});
      s.wait_exit(id);
      ours.push_back(mb / seconds_since(t0));
      // The references run inside the same round, interleaved with the host's figure.
      raw.push_back(mb / raw_pty_seconds(file, 65536));
      raw_small.push_back(mb / raw_pty_seconds(file, pty::PTY_READ_CHUNK));
      null_cat.push_back(mb / cat_to_null_seconds(file));
    }
    // sink is declared after s and so is destroyed first. Clearing it here leaves the app no
    // pointer to a dead sink.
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
      // t0 is taken before spawn, so the figure spans spawn, starting the reader and the first
      // output event.
      auto t0 = clock_type::now();
      std::string id = s.spawn(program, args);
      s.call(pty::start_reader, {{"ptyId", id}});
      s.wait_first();
      ms.push_back(std::chrono::duration<double, std::milli>(s.first_output - t0).count());
      // Waiting for exit keeps a late event from this run from landing after the next reset.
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
    // The warm-up spawns and kills one session, so one-time costs fall before the baseline. The
    // 100 ms sleep lets the host settle.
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
    // The 300 ms give the readers time to start before the second count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int threads1 = count_dir("/proc/self/task"), fds1 = count_dir("/proc/self/fd");
    const long rss1 = rss_kib();
    long child_rss = 0;
    // rss_kib gives 0 for a child it cannot read, so such a child adds nothing to the total.
    for (pid_t c : children) child_rss += rss_kib(c);
    std::printf("\n%d idle sessions (sleep):\n", sessions);
    // For example, 100 sessions adding 200 threads print 2.00 per session.
    std::printf("  host threads     : +%d (%.2f per session)\n", threads1 - threads0, double(threads1 - threads0) / sessions);
    std::printf("  host descriptors : +%d (%.2f per session)\n", fds1 - fds0, double(fds1 - fds0) / sessions);
    std::printf("  host resident    : +%ld KiB (%.1f KiB per session)\n", rss1 - rss0, double(rss1 - rss0) / sessions);
    std::printf("  children resident: %ld KiB in all\n", child_rss);
  }
  return 0;
}
