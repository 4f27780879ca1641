/*
 * Creates a pseudo terminal pair and starts a program on its child side. open_pty answers a
 * non-blocking master and a child side already set to the requested size with UTF-8 input.
 * start_child builds argv, envp and the resolved path before forking. The child then becomes a
 * session leader, with the terminal as its controlling terminal and standard streams. A
 * close-on-exec pipe carries the child's errno when the start fails, so the parent either throws a
 * message naming the program and folder, or answers the pid with a pidfd.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vantrel::pty {

namespace {

std::string errtext(int e) { return std::strerror(e); }

// Keeps a descriptor clear of 0-2, which the child's dup2 calls overwrite.
void lift_above_stdio(UniqueFd& fd) {
  // The lowest free descriptor at or above 3 replaces fd. Otherwise the child's dup2 onto 0-2
  // could overwrite it.
  if (fd.get() > 2) return;
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) throw errtext(errno);
  fd.reset(lifted);
}

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string current_folder() {
  char buf[4096];
  // If getcwd fails (for example, a path longer than the buffer or a removed folder), the text "."
  // is used.
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

}  // namespace

OpenedPty open_pty(uint16_t cols, uint16_t rows) {
  OpenedPty p;
  // O_NOCTTY keeps the master from becoming the host's controlling terminal.
  p.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.master.valid()) throw errtext(errno);
  if (::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0) throw errtext(errno);
  // TIOCGPTPEER opens the peer without a path lookup. When it fails, the child side is opened by
  // the name that ptsname_r reports.
  p.child_side.reset(::ioctl(p.master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.child_side.valid()) {
    char name[128];
    if (::ptsname_r(p.master.get(), name, sizeof name) != 0) throw errtext(errno);
    p.child_side.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!p.child_side.valid()) throw errtext(errno);
  }
  struct winsize ws {};
  ws.ws_col = cols ? cols : 1;
  ws.ws_row = rows ? rows : 1;
  if (::ioctl(p.child_side.get(), TIOCSWINSZ, &ws) != 0) throw errtext(errno);
  // Line editing over multi-byte characters needs the terminal to know UTF-8.
  struct termios t {};
  // If the UTF-8 flag cannot be read or set, the terminal is still used as it is.
  if (::tcgetattr(p.child_side.get(), &t) == 0) {
    t.c_iflag |= IUTF8;
    ::tcsetattr(p.child_side.get(), TCSANOW, &t);
  }
  int flags = ::fcntl(p.master.get(), F_GETFL);
  // The master is switched to non-blocking; a failure to do so throws.
  if (flags < 0 || ::fcntl(p.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw errtext(errno);
  return p;
}

std::string find_program(const std::string& program, const EnvBlock& env, const std::string& folder) {
  // An empty name, or one containing '/', is returned unchanged, and so is any name when PATH is
  // unset.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const std::string* path = env.get("PATH");
  if (!path) return program;
  size_t start = 0;
  while (start <= path->size()) {
    size_t colon = path->find(':', start);
    if (colon == std::string::npos) colon = path->size();
    std::string dir = path->substr(start, colon - start);
    start = colon + 1;
    // An empty entry is the working folder, as for the shell.
    if (dir.empty()) dir = folder.empty() ? current_folder() : folder;
    std::string candidate = dir + "/" + program;
    if (executable_file(candidate)) return candidate;
  }
  return program;
}

StartedChild start_child(const LaunchRecord& record, int child_side_fd) {
  // folder_text is used only in failure messages.
  const std::string folder_text = record.folder.empty() ? current_folder() : record.folder;
  auto failure = [&](const std::string& cause) {
    return "cannot start \"" + record.program + "\" in \"" + folder_text + "\": " + cause;
  };

  // Everything the child needs is built here: after fork only
  // async-signal-safe calls are allowed.
  const std::string path = find_program(record.program, record.env, record.folder);
  std::vector<std::string> argv_text;
  argv_text.reserve(record.args.size() + 1);
  // argv[0] is the program text as given, not the resolved path.
  argv_text.push_back(record.program);
  argv_text.insert(argv_text.end(), record.args.begin(), record.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = record.env.to_strings();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* folder = record.folder.empty() ? nullptr : record.folder.c_str();

  // The copy sits at 3 or above, so the child's dup2 calls cannot overwrite it, and the caller's
  // own descriptor stays untouched.
  UniqueFd child_side(::fcntl(child_side_fd, F_DUPFD_CLOEXEC, 3));
  if (!child_side.valid()) throw failure(errtext(errno));
  int pipe_fds[2];
  // With both ends close-on-exec, a successful exec closes the child's write end, and the parent's
  // read sees end of file.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw failure(errtext(errno));
  UniqueFd report_read(pipe_fds[0]), report_write(pipe_fds[1]);
  lift_above_stdio(report_write);

  struct rlimit fd_limit {};
  ::getrlimit(RLIMIT_NOFILE, &fd_limit);
  // Caps the fallback close loop: an unlimited limit, or one above 65536, becomes 65536.
  const int max_fd = fd_limit.rlim_cur == RLIM_INFINITY || fd_limit.rlim_cur > 65536 ? 65536 : int(fd_limit.rlim_cur);

  // No handler of ours may run in the child before its dispositions are reset.
  sigset_t all, old, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Blocking every signal across fork stops signals from reaching the child before its
  // dispositions are reset. The parent restores its old mask right afterwards.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    const int cs = child_side.get();
    const int report = report_write.get();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Every disposition returns to the default; the child's mask is cleared only just before
    // execve.
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    int err = 0;
    // setsid must come first: TIOCSCTTY needs a session leader without a controlling terminal.
    if (::setsid() < 0 || ::ioctl(cs, TIOCSCTTY, 0) != 0 || ::dup2(cs, 0) < 0 || ::dup2(cs, 1) < 0 ||
        ::dup2(cs, 2) < 0) {
      err = errno;
    } else {
      // Descriptors opened without close-on-exec by any thread must not leak.
      if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < max_fd; ++fd)
          if (fd != report) ::close(fd);
      // A folder that vanished since: stay where we are.
      if (folder && ::chdir(folder) != 0) {
      }
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(path.c_str(), argv.data(), envp.data());
      // execve returns only on failure.
      err = errno;
    }
    // _exit(127) skips exit handlers and does not flush stdio buffers copied from the parent.
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  // errno is saved before pthread_sigmask runs.
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) throw failure(errtext(fork_errno));
  // Closing the parent's write end is what allows end of file. Without it, the read below would
  // block even after a successful exec.
  report_write.reset();

  // The pipe closes on a successful exec; otherwise it carries errno.
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  // The failed child exits with 127 and is reaped here; a short read is reported as EIO.
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw failure(errtext(n == sizeof child_errno ? child_errno : EIO));
  }

  StartedChild started;
  started.pid = pid;
  started.pidfd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
  if (!started.pidfd.valid()) {
    int e = errno;
    // Unwatched it could be neither reaped nor killed safely later.
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw failure(errtext(e));
  }
  return started;
}

}  // namespace vantrel::pty
