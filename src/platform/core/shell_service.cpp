/*
 * Runs programs from the granted shell scope to completion, and opens links, for the page's
 * "shell" service. execute checks the program against the scope, turns each argument and the
 * working folder from page text back into bytes, and hands a RunRequest to a detached thread. That
 * thread calls run_to_end, or git_guard::run_read for git reads, and answers through the
 * invocation's responder. run_to_end finds the program on PATH and spawns it in its own session
 * with stdin from /dev/null. It then drains stdout and stderr together under a byte limit, waits
 * for the child, and converts the output to text. open_link checks the URL, spawns xdg-open with
 * all three standard streams on /dev/null, and reaps it on a background thread.
 */
#include "shell_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "args.hpp"
#include "fs_service.hpp"
#include "git_guard.hpp"
#include "log.hpp"
#include "services.hpp"

// The process environment: merged_environment copies it for a run, and open_link passes it
// unchanged.
extern char** environ;

namespace vantrel::platform::shell {

namespace {

// The search path used when the host has no PATH variable.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Owns both ends of a pipe. The destructor closes whatever end is still open, so a throw between
// pipe2 and the end of a run leaks no descriptor, and close_end's -1 makes a second close a no-op.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

// Spawn attributes shared by every child: its own session, no inherited
// signal mask, and default dispositions (the host ignores SIGPIPE, and an
// ignored signal would survive the exec).
class SpawnAttr {
 public:
  // POSIX_SPAWN_SETSID makes the child a session and group leader whose group id equals its pid,
  // which is what end_program's kill(-pid) relies on. SIGKILL and SIGSTOP cannot be caught or
  // ignored, so they are left out of the set reset to default.
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Wraps posix_spawn_file_actions_t. Its actions run in the child in the order they were added, so
// the dup2s that place the pipe ends on 1 and 2 must come before close_the_rest.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }
  // Last of the actions: the toolkit and its libraries open descriptors
  // without close-on-exec, and a child must see only its standard three.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&fa_, 3); }

 private:
  posix_spawn_file_actions_t fa_;
};

// The array points into `items`, which must outlive it and must not be resized while it is in use.
// The trailing nullptr is the terminator that exec requires.
std::vector<char*> c_list(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Keeps each host entry whose name is not in `extra`, then appends every entry of `extra`. For
// example, host {PATH=/usr/bin, HOME=/h} with extra {PATH:/opt} gives {HOME=/h, PATH=/opt}. A host
// entry without '=' uses its whole text as its name.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Answers false when the output passed `limit` bytes: reading stops there.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err, size_t limit) {
  // A descriptor set to -1 is skipped by poll, so a side that has ended stays in the array without
  // being watched.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // A timeout of -1 means no time limit: only the byte limit or the end of both streams ends the
    // loop.
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("failed to read the program's output: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // revents also reports POLLHUP and POLLERR. The read that follows then returns 0 or an
      // error, which closes that side.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        // The limit is checked before appending, so the total never passes it. With an 8 MiB limit
        // and 8 MiB minus 10 bytes held, a 20-byte read returns false and keeps none of that
        // chunk.
        if (out.size() + err.size() + size_t(n) > limit) return false;
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // negative fds are skipped by poll
        --open_count;
      }
    }
  }
  // Both pipes reached end of file: every holder of the write ends, the child and anything it
  // started, has closed them.
  return true;
}

// The program runs in a session of its own, whose leader's group holds it
// and whatever it started.
void end_program(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // Reaps the child so it does not remain a zombie; the group kill also reaches anything it
  // started that is still in its group.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// A name containing '/' is checked as given and not searched. Empty pieces of the search path are
// skipped, so "git" with "/a::/usr/bin" tries /a/git, then /usr/bin/git. The `<=` bound lets the
// last piece be tried; afterwards i becomes size+1 and the loop ends.
std::string find_program(const std::string& name, const std::string& search_path) {
  if (name.empty()) return "";
  auto runnable = [](const std::string& p) {
    struct stat st {};
    // A candidate is runnable when it is a regular file and executable for this process.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
  size_t i = 0;
  while (i <= search_path.size()) {
    size_t j = search_path.find(':', i);
    if (j == std::string::npos) j = search_path.size();
    std::string dir = search_path.substr(i, j - i);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (runnable(candidate)) return candidate;
    }
    i = j + 1;
  }
  return "";
}

RunResult run_to_end(const RunRequest& request) {
  std::vector<std::string> env = merged_environment(request.env);
  // A PATH in the request overrides the host's, so the program is looked up where the child itself
  // would look.
  std::string search = std::getenv("PATH") ? std::getenv("PATH") : kDefaultPath;
  for (const auto& [k, v] : request.env)
    if (k == "PATH") search = v;

  const std::string& program = request.program;
  std::string exe = find_program(program, search);
  if (exe.empty()) throw std::runtime_error("failed to start " + program + ": program not found on PATH");
  // Checking the folder before the spawn gives a failure that names it, instead of an errno coming
  // out of posix_spawn.
  if (request.cwd) {
    struct stat st {};
    if (::stat(request.cwd->c_str(), &st) != 0)
      throw std::runtime_error("failed to start " + program + " in " + *request.cwd + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
      throw std::runtime_error("failed to start " + program + " in " + *request.cwd + ": not a folder");
  }

  Pipe out, err;
  // O_CLOEXEC keeps the pipes out of other children spawned at the same time. This child gets the
  // write ends only through the dup2s onto 1 and 2, which clear the flag.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("failed to start " + program + ": ") + std::strerror(errno));

  FileActions fa;
  // Standard input is /dev/null, so a program that prompts for input reads end of file instead of
  // waiting forever.
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa.get(), out.fd[1], 1);
  posix_spawn_file_actions_adddup2(fa.get(), err.fd[1], 2);
  if (request.cwd) posix_spawn_file_actions_addchdir_np(fa.get(), request.cwd->c_str());
  fa.close_the_rest();
  SpawnAttr attr;

  std::vector<std::string> argv_s;
  // argv[0] is the name as requested, while the spawn below uses the resolved path in `exe`;
  // posix_spawn does not search PATH.
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), request.args.begin(), request.args.end());
  auto argv = c_list(argv_s);
  auto envp = c_list(env);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
  // The parent's copies of the write ends are closed whether or not the spawn succeeded. While
  // they stay open, drain would never see end of file.
  out.close_end(1);
  err.close_end(1);
  if (rc != 0) throw std::runtime_error("failed to start " + program + ": " + std::strerror(rc));

  RunResult result;
  bool whole = false;
  // If reading fails, the child is killed and reaped before the error propagates, so no process
  // outlives the call.
  try {
    whole = drain(out.fd[0], err.fd[0], result.out, result.err, request.max_output);
  } catch (...) {
    end_program(pid);
    throw;
  }
  if (!whole) {
    end_program(pid);
    throw std::runtime_error(too_large_message(program, request.max_output));
  }
  int status = 0;
  // Only EINTR is retried; any other failure throws, and the child is then left as it is.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("failed to wait for ") + program + ": " +
                                                 std::strerror(errno));
  }
  // An exit gives its status from 0 to 255. Death by a signal gives code -1 and the signal's
  // number.
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.code = -1;
    result.signal = WTERMSIG(status);
  }
  // The output is turned into text only after the child has ended and been reaped.
  const auto text = request.escape_bytes ? fs::name_for_page : fs::utf8_lossy;
  result.out = text(result.out);
  result.err = text(result.err);
  return result;
}

// Whole MiB, rounded down: a limit of 8 << 20 prints "more than 8 MiB", and a 1.5 MiB limit prints
// 1.
std::string too_large_message(const std::string& program, size_t limit) {
  return "the output of " + program + " was too large (more than " + std::to_string(limit / (1024 * 1024)) +
         " MiB), so " + program + " was stopped";
}

bool openable_url(const std::string& url) {
  // A NUL would cut the address short at exec: what opened would not be what was checked.
  if (url.find('\0') != std::string::npos) return false;
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url, pattern);
}

}  // namespace vantrel::platform::shell

namespace vantrel::platform::services {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Turns a JSON object into name/value pairs. A name that is empty or holds '=' or NUL is rejected,
// because the child would split "name=value" at the wrong place. Values are checked for NUL in
// execute.
std::vector<std::pair<std::string, std::string>> as_env_map(const json& v) {
  if (!v.is_object()) throw args::invalid_type(v, "a map");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) throw args::invalid_type(it.value(), "a string");
    if (it.key().empty() || it.key().find('=') != std::string::npos || it.key().find('\0') != std::string::npos)
      throw std::string("invalid environment variable name: " + it.key());
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

void execute(App& app, Invocation& inv) {
  std::string name = args::str(inv, "program");
  // What runs is the scope entry's program, not the text the page sent.
  const ShellScopeEntry* entry = app.context().grant.shell_program(name);
  if (!entry) throw CommandError{"program not allowed on the configured shell scope: " + name};
  shell::RunRequest request;
  request.program = entry->program;
  request.args = args::optional(inv, "args", args::as_string_list).value_or(std::vector<std::string>{});
  // Names and paths come back as the bytes they stand for. A NUL, whether
  // no escape or the escape of a NUL byte, would cut the text short at exec
  // ("--version" of "--version<NUL>junk"), so it is refused.
  for (size_t i = 0; i < request.args.size(); ++i) {
    auto bytes = fs::name_from_page(request.args[i]);
    if (!bytes || has_nul(*bytes)) throw CommandError{"argument " + std::to_string(i + 1) + " contains a NUL byte"};
    request.args[i] = std::move(*bytes);
  }
  request.cwd = args::opt_str(inv, "cwd");
  // An empty folder counts as none, so the child inherits the host's working folder.
  if (request.cwd && request.cwd->empty()) request.cwd.reset();
  if (request.cwd) {
    auto bytes = fs::name_from_page(*request.cwd);
    if (!bytes || has_nul(*bytes)) throw CommandError{"the working folder contains a NUL byte"};
    request.cwd = std::move(*bytes);
  }
  request.escape_bytes = args::optional(inv, "escapeBytes", args::as_bool).value_or(false);
  request.env = args::optional(inv, "env", as_env_map).value_or(std::vector<std::pair<std::string, std::string>>{});
  // Names were already checked in as_env_map; values are checked here.
  for (const auto& [k, v] : request.env)
    if (has_nul(v)) throw CommandError{"the value of environment variable " + k + " contains a NUL byte"};
  // Only a command the user asked for (commit, push, pull) keeps what the
  // repository's own settings would start; every other git run is a read.
  const bool guarded = name == "git" && !args::optional(inv, "keepRepoSettings", args::as_bool).value_or(false);

  // A run may take long (a push, a network call): never on the UI thread.
  std::thread([responder = inv.responder, request = std::move(request), guarded] {
    // The thread owns a copy of the responder and the moved request, so it depends on nothing from
    // the invocation after execute returns.
    try {
      shell::RunResult r = guarded ? git_guard::run_read(request) : shell::run_to_end(request);
      // "signal" is null when the program exited on its own.
      responder.resolve(json{{"code", r.code},
                             {"signal", r.signal ? json(*r.signal) : json(nullptr)},
                             {"stdout", std::move(r.out)},
                             {"stderr", std::move(r.err)}});
    } catch (const std::exception& e) {
      responder.reject_text(e.what());
    } catch (...) {
      // Covers any thrown value that is not a std::exception.
      responder.reject_text("failed to start " + request.program);
    }
  }).detach();
}

void open_link(Invocation& inv) {
  std::string url = args::str(inv, "path");
  if (!shell::openable_url(url)) throw CommandError{"URL not allowed to be opened: " + url};
  const char* path_var = std::getenv("PATH");
  // Uses the same fallback search path as kDefaultPath.
  std::string opener = shell::find_program("xdg-open", path_var ? path_var : "/usr/local/bin:/usr/bin:/bin");
  if (opener.empty()) throw CommandError{"failed to open the link: xdg-open not found on PATH"};

  shell::FileActions fa;
  // All three standard streams go to /dev/null, so the handler and anything it starts neither read
  // nor write the host's own streams.
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  fa.close_the_rest();
  shell::SpawnAttr attr;
  // The URL is one argument of its own; no shell ever sees it.
  std::vector<std::string> argv_s = {"xdg-open", url};
  auto argv = shell::c_list(argv_s);
  pid_t pid = -1;
  // The host's environment is passed unchanged.
  int rc = ::posix_spawn(&pid, opener.c_str(), fa.get(), attr.get(), argv.data(), environ);
  if (rc != 0) throw CommandError{std::string("failed to open the link: ") + std::strerror(rc)};
  // The handler may stay in the foreground for as long as the browser runs.
  std::thread([pid] {
    // Reaps xdg-open so it does not remain a zombie, for as long as it runs.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A failing exit is only logged, because the page was already answered.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      log_line("opening a link failed: xdg-open exited with code " + std::to_string(WEXITSTATUS(status)));
  }).detach();
  // The page is answered as soon as the handler has started, without waiting for it to finish.
  inv.responder.resolve(nullptr);
}

// Only "execute" and "open" are served; any other command is rejected.
void shell_service(App& app, Invocation& inv, const std::string& command) {
  if (command == "execute") return execute(app, inv);
  if (command == "open") return open_link(inv);
  throw CommandError{"plugin:shell|" + command + " is not available on this platform"};
}

}  // namespace

void register_shell(App& app) { app.register_service("shell", shell_service); }

}  // namespace vantrel::platform::services
