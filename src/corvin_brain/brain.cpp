/*
 * Runs an assistant command-line program as a child process with piped standard streams, feeds it
 * lines through a bounded queue drained by a writer thread, and turns its output lines into
 * "corvin:line" events and its error lines into log entries. start_brain, send_to_brain and
 * stop_brain each run under the state's lock, and a process is held in the state from a successful
 * start until stop. Two reader threads share a ReaderSet that counts running readers and holds an
 * eventfd to cut them short; the writer shares an InputQueue with an eventfd of its own. Stopping
 * kills the child's process group, reaps it, joins the writer, then waits a bounded time for the
 * readers before signalling them.
 */
#include "brain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/core/log.hpp"
#include "platform/core/paths.hpp"

// Passed to posix_spawn so the child gets the host's environment unchanged.
extern char** environ;

namespace vantrel::corvin_brain {

using otel_receiver::blank;
using otel_receiver::valid_utf8;
using platform::CommandError;

// Cap on bytes queued but not yet written; send_locked refuses a line that would pass it. Atomic
// so it can be changed while sends run.
std::atomic<size_t> input_queue_limit{16 * 1024 * 1024};
// How long stop_locked waits for the reader threads to end by themselves before writing their stop
// eventfd.
std::atomic<int64_t> reader_grace_ms{3000};

// std::thread's destructor calls std::terminate on a joinable thread; detaching avoids that for
// any thread not joined by stop or by a failed start.
CorvinProcess::~CorvinProcess() {
  // Never end the program over a reader left running.
  if (stdout_thread.joinable()) stdout_thread.detach();
  if (stderr_thread.joinable()) stderr_thread.detach();
  if (writer_thread.joinable()) writer_thread.detach();
}

// Flag list shared by both launch forms in start_locked, where the program name, and for node the
// script path, is put in front.
std::vector<std::string> brain_cli_args(const std::string& system_prompt, const std::string& mcp_config_path,
                                        const std::string& allowed_tools) {
  return {"-p",
          "--input-format",
          "stream-json",
          "--output-format",
          "stream-json",
          "--verbose",
          "--append-system-prompt",
          system_prompt,
          "--mcp-config",
          mcp_config_path,
          "--strict-mcp-config",
          "--allowedTools",
          allowed_tools,
          "--disallowedTools",
          kDisallowedTools,
          "--tools",
          ""};
}

namespace {

// stat follows symbolic links, so a link to a regular file counts as a file.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty PATH entries mean the current folder: "/usr/bin::/bin" gives "/usr/bin", ".", "/bin", and
// a trailing colon adds a final ".". Without PATH the list is empty.
std::vector<std::string> path_folders() {
  std::vector<std::string> out;
  const char* path = std::getenv("PATH");
  if (!path) return out;
  std::string p = path;
  size_t start = 0;
  for (;;) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? "." : dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// The host's ends: in writes to the child's standard input, out and err read its output and
// errors.
struct Spawned {
  pid_t pid = -1;
  UniqueFd in, out, err;
};

// Starts `program` with three pipes in `cwd`, in a session of its own so that
// stopping it can end everything it started. Our pipe ends are close-on-exec.
std::optional<Spawned> spawn_piped(const std::string& program, const std::vector<std::string>& argv,
                                   const std::string& cwd) {
  // Each pair is wrapped right after its pipe is made, so an early return closes the pipes made
  // before it.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd in_r(in[0]), in_w(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd err_r(err[0]), err_w(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 in the child clears close-on-exec on 0, 1 and 2, so those copies survive exec while the
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  // Libraries open descriptors without close-on-exec: the child gets only its three.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The host ignores SIGPIPE; the child must not inherit that.
  posix_spawnattr_setsigmask(&attr, &none);
  // Every signal goes back to its default action in the child, not only SIGPIPE.
  posix_spawnattr_setsigdefault(&attr, &all);
  // SETSID makes the child a session and group leader whose group id is its pid, which
  // kill_process_group relies on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program is a full path; argv[0] stays the short name.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // On success the child's ends in_r, out_w and err_w close when this returns, so the readers see
  // end of output once the child and its descendants exit.
  if (rc != 0) return std::nullopt;

  Spawned s;
  s.pid = pid;
  s.in = std::move(in_w);
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  // Writes must be able to give up on a brain that stopped reading.
  ::fcntl(s.in.get(), F_SETFL, ::fcntl(s.in.get(), F_GETFL) | O_NONBLOCK);
  return s;
}

// Line by line through an 8 KiB buffer; "\n" ends a line, with a "\r" before
// it. Ends at the end of output, a read failure, a line that is not UTF-8,
// or when told to stop.
void read_lines(int fd, int stop_fd, const std::function<void(std::string_view)>& on_line) {
  // Holds a partial line across reads: reading "ab\ncd" then "e\n" delivers "ab", then "cde".
  std::string pending;
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request ends reading at once, dropping any partial line.
    if (p[1].revents) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error breaks out so a final line without "\n" is still delivered
    // below.
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A line that is not UTF-8 ends reading without the final flush.
      if (!valid_utf8(line)) return;
      if (!blank(line)) on_line(line);
    }
    pending.erase(0, start);
  }
  if (!pending.empty() && valid_utf8(pending) && !blank(pending)) on_line(pending);
}

// Decremented under the mutex so the predicate in stop_locked sees it after the notify.
void reader_done(ReaderSet& set) {
  {
    std::lock_guard lock(set.mutex);
    --set.running;
  }
  set.cv.notify_all();
}

// The thread owns its pipe end, and the shared ReaderSet outlives the CorvinProcess it came from.
// Exceptions are swallowed so reader_done always runs; "corvin:exit" with -1 is emitted however
// reading ended.
void corvin_stdout_reader(UniqueFd pipe, std::shared_ptr<ReaderSet> set, platform::App* app) {
  try {
    read_lines(pipe.get(), set->stop_event.get(),
               [&](std::string_view line) { app->events().emit("corvin:line", json(std::string(line))); });
  } catch (...) {
  }
  pipe.reset();
  try {
    app->events().emit("corvin:exit", -1);
  } catch (...) {
  }
  reader_done(*set);
}

// Each error line is logged with a fixed prefix.
void corvin_stderr_reader(UniqueFd pipe, std::shared_ptr<ReaderSet> set) {
  try {
    read_lines(pipe.get(), set->stop_event.get(), [&](std::string_view line) {
      std::string text = "[corvin-brain stderr] ";
      text.append(line);
      platform::log_raw(text);
    });
  } catch (...) {
  }
  pipe.reset();
  reader_done(*set);
}

// Writes every queued line whole, in order, until told to stop or a write fails.
void corvin_stdin_writer(int fd, std::shared_ptr<InputQueue> queue) {
  // fd is borrowed from CorvinProcess::stdin_fd, which is why stop_locked joins this thread before
  // closing it.
  try {
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(queue->mutex);
        queue->cv.wait(lock, [&] { return queue->stopping || !queue->lines.empty(); });
        // Stopping wins over queued lines: they are left unwritten.
        if (queue->stopping) return;
        line = std::move(queue->lines.front());
        queue->lines.pop_front();
      }
      size_t off = 0;
      while (off < line.size()) {
        ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n > 0) {
          off += size_t(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The pipe is non-blocking, so a full pipe gives EAGAIN; wait for room or for the stop
        // eventfd.
        if (n < 0 && errno == EAGAIN) {
          pollfd p[2] = {{fd, POLLOUT, 0}, {queue->stop_event.get(), POLLIN, 0}};
          if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
          if (p[1].revents) return;
          continue;
        }
        // Any other error, such as EPIPE once the child closed its input, is recorded and the
        // queue emptied, so the next send_locked throws it.
        std::lock_guard lock(queue->mutex);
        queue->failure = std::strerror(errno);
        queue->lines.clear();
        queue->queued_bytes = 0;
        return;
      }
      std::lock_guard lock(queue->mutex);
      // Bytes count against the limit until their whole line has been written.
      queue->queued_bytes -= line.size();
    }
  } catch (...) {
    std::lock_guard lock(queue->mutex);
    queue->failure = "the assistant's input writer failed";
  }
}

// Both wake-ups are needed: the flag and notify reach a writer waiting for lines, the eventfd
// reaches one blocked in poll.
void stop_writer(CorvinProcess& process) {
  if (!process.input) return;
  {
    std::lock_guard lock(process.input->mutex);
    process.input->stopping = true;
  }
  process.input->cv.notify_all();
  if (process.input->stop_event) {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(process.input->stop_event.get(), &one, sizeof one);
  }
  if (process.writer_thread.joinable()) process.writer_thread.join();
}

CorvinState& state_of(platform::App& app) { return app.states().get<CorvinState>(); }

// The brain leads a session of its own: end it with everything it started
// (the bridge script included). Never with a pid that is not a real child's.
void kill_process_group(pid_t pid) {
  // kill(-1) would signal every process the host may signal and kill(0) its own group, so pids up
  // to 1 are refused.
  if (pid <= 1) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

// First executable regular file in PATH order, or nothing.
std::optional<std::string> find_on_path(const std::string& name) {
  for (const auto& dir : path_folders()) {
    std::string candidate = dir + "/" + name;
    if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Only the first PATH folder holding claude.cmd is looked at; cli.js must sit in its node_modules.
std::optional<std::string> locate_cli_js() {
  for (const auto& dir : path_folders()) {
    if (!is_file(dir + "/claude.cmd")) continue;
    std::string cli = dir + "/node_modules/@anthropic-ai/claude-code/cli.js";
    if (is_file(cli)) return cli;
    return std::nullopt;  // only the first launcher counts
  }
  return std::nullopt;
}

namespace {
void start_locked(platform::App& app, CorvinState& state, const std::string& system_prompt,
                  const std::string& mcp_config_path, const std::string& allowed_tools) {
  // A second start while a process is held does nothing.
  if (state.process) return;

  std::string folder;
  try {
    // The child runs in the app's data folder; a failure to create it becomes a CommandError.
    folder = platform::paths::ensure_data_dir(app.context().config.identifier);
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
  const auto args = brain_cli_args(system_prompt, mcp_config_path, allowed_tools);
  std::optional<Spawned> child;
  // A claude on PATH is preferred, otherwise node with cli.js; if neither is found or spawning
  // fails the error is "not-installed".
  if (auto claude = find_on_path("claude")) {
    std::vector<std::string> argv{"claude"};
    argv.insert(argv.end(), args.begin(), args.end());
    child = spawn_piped(*claude, argv, folder);
  } else if (auto cli = locate_cli_js()) {
    if (auto node = find_on_path("node")) {
      std::vector<std::string> argv{"node", *cli};
      argv.insert(argv.end(), args.begin(), args.end());
      child = spawn_piped(*node, argv, folder);
    }
  }
  if (!child) throw CommandError{"not-installed"};

  CorvinProcess process;
  process.pid = child->pid;
  process.stdin_fd = std::move(child->in);
  // eventfd failures are checked below, before any thread starts.
  process.readers = std::make_shared<ReaderSet>();
  process.readers->stop_event.reset(::eventfd(0, EFD_CLOEXEC));
  process.input = std::make_shared<InputQueue>();
  process.input->stop_event.reset(::eventfd(0, EFD_CLOEXEC));
  try {
    if (!process.readers->stop_event || !process.input->stop_event)
      throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    process.stderr_thread = std::thread(corvin_stderr_reader, std::move(child->err), process.readers);
    process.stdout_thread = std::thread(corvin_stdout_reader, std::move(child->out), process.readers, &app);
    process.writer_thread = std::thread(corvin_stdin_writer, process.stdin_fd.get(), process.input);
  } catch (const std::exception& e) {
    // Undoes a partial start: stop the writer, kill and reap the child, then stop and join
    // whichever readers were started.
    stop_writer(process);
    kill_process_group(process.pid);
    int status;
    while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (process.readers->stop_event) {
      uint64_t one = 1;
      [[maybe_unused]] auto w = ::write(process.readers->stop_event.get(), &one, sizeof one);
    }
    if (process.stderr_thread.joinable()) process.stderr_thread.join();
    if (process.stdout_thread.joinable()) process.stdout_thread.join();
    throw CommandError{e.what()};
  }
  // The state takes the process only when everything started, so a failed start leaves it not
  // running.
  state.process = std::move(process);
}
}  // namespace

void start_brain(platform::App& app, const std::string& system_prompt, const std::string& mcp_config_path,
                 const std::string& allowed_tools) {
  auto& state = state_of(app);
  // with_lock serialises start, send and stop on the same state.
  otel_receiver::with_lock(state.lock, [&] { start_locked(app, state, system_prompt, mcp_config_path, allowed_tools); });
}

namespace {
void send_locked(CorvinState& state, const std::string& line) {
  if (!state.process) throw CommandError{"not-running"};
  auto& queue = *state.process->input;
  std::string data = line + "\n";
  {
    std::lock_guard lock(queue.mutex);
    if (queue.failure) throw CommandError{*queue.failure};
    // A brain that no longer reads at all: say so at once, before writing.
    pollfd p{state.process->stdin_fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR)) throw CommandError{std::strerror(EPIPE)};
    // The newline counts: with the 16 MiB limit and 16 MiB minus 10 bytes queued, a 10-byte line
    // needs 11 bytes and is refused.
    if (queue.queued_bytes + data.size() > input_queue_limit.load())
      throw CommandError{"the assistant process is not reading its input"};
    queue.queued_bytes += data.size();
    queue.lines.push_back(std::move(data));
  }
  queue.cv.notify_all();
}
}  // namespace

void send_to_brain(platform::App& app, const std::string& line) {
  auto& state = state_of(app);
  otel_receiver::with_lock(state.lock, [&] { send_locked(state, line); });
}

namespace {
void stop_locked(CorvinState& state) {
  if (!state.process) return;
  // Moved out first, so the state already reads as not running while the slow steps below run.
  CorvinProcess process = std::move(*state.process);
  state.process.reset();

  // Reaping right after the kill keeps the child from staying a zombie.
  kill_process_group(process.pid);
  int status;
  while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  stop_writer(process);
  process.stdin_fd.reset();

  // Wait for the readers, so this process's "corvin:exit" is out before the
  // answer and cannot be taken for the next process's end. A descendant that
  // escaped and still holds a pipe must not hold us here for long.
  auto& readers = *process.readers;
  {
    std::unique_lock lock(readers.mutex);
    // wait_for returns false when time runs out with readers still running; they are then told to
    // stop and joined.
    if (!readers.cv.wait_for(lock, std::chrono::milliseconds(reader_grace_ms.load()),
                             [&] { return readers.running == 0; })) {
      uint64_t one = 1;
      [[maybe_unused]] auto w = ::write(readers.stop_event.get(), &one, sizeof one);
    }
  }
  if (process.stdout_thread.joinable()) process.stdout_thread.join();
  if (process.stderr_thread.joinable()) process.stderr_thread.join();
}
}  // namespace

void stop_brain(platform::App& app) {
  auto& state = state_of(app);
  otel_receiver::with_lock(state.lock, [&] { stop_locked(state); });
}

// Writes the bridge script, tool list and configuration into folder and returns the
// configuration's path. The configuration has the form
// {"mcpServers":{"vantrel":{"command":"node","args":[script path],"env":{port, secret, tools
// path}}}}.
std::string write_bridge_files(const std::string& folder, const std::string& tools_json, const std::string& script,
                               uint16_t port, const std::string& secret) {
  const std::string script_path = folder + "/" + kBridgeScriptFile;
  const std::string tools_path = folder + "/" + kBridgeToolsFile;
  const std::string config_path = folder + "/" + kMcpConfigFile;
  // The configuration holds the bridge secret: private files only.
  otel_receiver::write_file_atomically(script_path, script, 0600);
  otel_receiver::write_file_atomically(tools_path, tools_json, 0600);

  ordered_json env = ordered_json::object();
  // Environment values are strings, so the port is written as text.
  env["VANTREL_CORVIN_PORT"] = std::to_string(port);
  env["VANTREL_CORVIN_SECRET"] = secret;
  env["VANTREL_CORVIN_TOOLS"] = tools_path;
  ordered_json server = ordered_json::object();
  server["command"] = "node";
  server["args"] = ordered_json::array({script_path});
  server["env"] = std::move(env);
  ordered_json servers = ordered_json::object();
  servers["vantrel"] = std::move(server);
  ordered_json config = ordered_json::object();
  config["mcpServers"] = std::move(servers);
  otel_receiver::write_file_atomically(config_path, config.dump(), 0600);
  return config_path;
}

}  // namespace vantrel::corvin_brain
