#include "session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace vantrel::pty {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw std::string(std::strerror(errno));
}

void Waker::wake() {
  uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Waker::drain() {
  uint64_t n;
  while (::read(fd_.get(), &n, sizeof n) > 0 || errno == EINTR) {
  }
}

bool Gate::open() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Cancelled) return false;
    state_ = State::Open;
  }
  waker_->wake();
  return true;
}

void Gate::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Closed) return;
    state_ = State::Cancelled;
  }
  waker_->wake();
}

Gate::State Gate::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void PtyMaster::resize(uint16_t cols, uint16_t rows) {
  struct winsize ws {};
  ws.ws_col = cols ? cols : 1;
  ws.ws_row = rows ? rows : 1;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) throw std::string(std::strerror(errno));
}

void PtyMaster::release() {
  released_.store(true);
  waker_->wake();
}

PtyWriter::Submit PtyWriter::submit(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return Submit::Closed;
  if (!error_.empty()) throw error_;
  if (bytes.empty()) return Submit::Queued;
  if (queued_bytes_ + bytes.size() > kMaxPendingInput)
    throw std::string("input queue full: the program is not reading its input");
  queue_.emplace_back(bytes);
  queued_bytes_ += bytes.size();
  if (queue_.size() == 1) write_locked();
  if (!error_.empty()) throw error_;
  if (!queue_.empty()) waker_->wake();  // the output thread waits for room
  return Submit::Queued;
}

void PtyWriter::write_locked() {
  while (!queue_.empty()) {
    const std::string& head = queue_.front();
    ssize_t n = ::write(master_->fd(), head.data() + head_offset_, head.size() - head_offset_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      error_ = std::strerror(errno);
      queue_.clear();
      head_offset_ = queued_bytes_ = 0;
      return;
    }
    head_offset_ += size_t(n);
    queued_bytes_ -= size_t(n);
    if (head_offset_ == head.size()) {
      queue_.pop_front();
      head_offset_ = 0;
    }
  }
}

void PtyWriter::flush() {
  std::lock_guard lock(mutex_);
  if (!closed_) write_locked();
}

bool PtyWriter::pending() const {
  std::lock_guard lock(mutex_);
  return !closed_ && !queue_.empty();
}

void PtyWriter::fail(const std::string& cause) {
  std::lock_guard lock(mutex_);
  if (error_.empty()) error_ = cause;
  queue_.clear();
  head_offset_ = queued_bytes_ = 0;
}

void PtyWriter::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  head_offset_ = queued_bytes_ = 0;
}

namespace {

struct ProcState {
  char state;
  pid_t session;
  long threads;  // counts a leader that has ended until the process is reaped
};

// State, session and threads of a process, from /proc/<pid>/stat; none when gone.
std::optional<ProcState> state_of(int proc_fd, const char* pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%s/stat", pid);
  int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = 0;
  // The name may hold spaces and parentheses: fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return std::nullopt;
  char state;
  int ppid, pgrp, session;
  long threads = 1;
  if (std::sscanf(p + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld", &state, &ppid, &pgrp,
                  &session, &threads) < 4)
    return std::nullopt;
  return ProcState{state, pid_t(session), threads};
}

bool has_exited(int pidfd) {
  struct pollfd p {pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A session being ended: the members it has signalled, through pidfds, so a
// member seen again is told from a new process that took a freed number.
struct Sweep {
  pid_t sid;
  std::unordered_map<pid_t, UniqueFd> signalled;
  int fresh = 0;  // members signalled in the last pass
  int passes = 0;
  bool done = false;
};

// A member can fork only until its SIGKILL is pending (the kernel then fails
// the fork), so a pass that finds no member it has not signalled ends the
// sweep: what a member forked before its kill is there for the next pass.
// Zombies have ended and are passed over: they stay in the session until
// someone reaps them (often init, which may never do it) and fork nothing.
constexpr int kMaxPasses = 64;

// Kills ending at once share their passes over /proc: one pass reads each
// process once, for every session being swept.
class Sweeper {
 public:
  void sweep(std::vector<Sweep*> jobs) {
    std::unique_lock lock(mutex_);
    for (Sweep* job : jobs) waiting_.push_back(job);
    auto all_done = [&] { return std::all_of(jobs.begin(), jobs.end(), [](Sweep* j) { return j->done; }); };
    while (!all_done()) {
      if (sweeping_) {
        cv_.wait(lock);
        continue;
      }
      sweeping_ = true;
      std::vector<Sweep*> batch;
      batch.swap(waiting_);
      lock.unlock();
      pass(batch);
      lock.lock();
      for (Sweep* job : batch) {
        if (job->fresh == 0 || ++job->passes >= kMaxPasses) job->done = true;
        else waiting_.push_back(job);
      }
      sweeping_ = false;
      cv_.notify_all();
    }
  }

 private:
  static void pass(const std::vector<Sweep*>& batch) {
    for (Sweep* job : batch) job->fresh = 0;
    int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return;
    DIR* dir = ::fdopendir(proc_fd);
    if (!dir) {
      ::close(proc_fd);
      return;
    }
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (!end || *end || pid <= 0) continue;
      auto st = state_of(proc_fd, e->d_name);
      // A zombie leader with threads still running (it called pthread_exit) has not ended.
      if (!st || (st->state == 'Z' && st->threads <= 1) || st->state == 'X') continue;
      Sweep* job = nullptr;
      for (Sweep* j : batch)
        if (j->sid == st->session && pid != j->sid) job = j;
      if (!job) continue;
      auto seen = job->signalled.find(pid_t(pid));
      if (seen != job->signalled.end()) {
        if (!has_exited(seen->second.get())) continue;  // signalled, still on its way out
        job->signalled.erase(seen);                      // gone: this is a new process
      }
      UniqueFd fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
      if (!fd.valid()) continue;
      // Checked again through the pidfd, so a recycled pid is never hit.
      st = state_of(proc_fd, e->d_name);
      if (!st || st->session != job->sid) continue;
      ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
      job->signalled.emplace(pid_t(pid), std::move(fd));
      ++job->fresh;
    }
    ::closedir(dir);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sweep*> waiting_;
  bool sweeping_ = false;
};

Sweeper& sweeper() {
  static Sweeper* s = new Sweeper;  // used by threads that may outlive static destruction
  return *s;
}

// Waits a little for the signalled members to be gone, so that a kill that
// answers leaves nothing of its session running. A member stuck in the
// kernel (a dead mount) dies when it returns; the kill does not wait for it.
void await_exits(const std::vector<PtyChild*>& leaders, const std::vector<Sweep*>& jobs, int timeout_ms) {
  std::vector<struct pollfd> fds;
  for (PtyChild* c : leaders) fds.push_back({c->pidfd(), POLLIN, 0});
  for (Sweep* job : jobs)
    for (auto& [pid, fd] : job->signalled) fds.push_back({fd.get(), POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!fds.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int r = ::poll(fds.data(), fds.size(), int(left.count()) + 1);
    if (r < 0 && errno != EINTR) return;
    fds.erase(std::remove_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }), fds.end());
  }
}

constexpr int kExitWaitMs = 1000;

}  // namespace

void kill_sessions(const std::vector<PtyChild*>& children) {
  // Every session's leader first, then one sweep for all their members.
  for (PtyChild* c : children) ::syscall(SYS_pidfd_send_signal, c->pidfd(), SIGKILL, nullptr, 0);
  std::vector<Sweep> sweeps(children.size());
  std::vector<Sweep*> jobs;
  for (size_t i = 0; i < children.size(); ++i) {
    sweeps[i].sid = children[i]->pid();
    jobs.push_back(&sweeps[i]);
  }
  if (jobs.empty()) return;
  sweeper().sweep(jobs);
  await_exits(children, jobs, kExitWaitMs);
}

void PtyChild::kill() {
  // Safe after the child was reaped: the pidfd never names another process,
  // and while we hold it its number names no new session.
  kill_sessions({this});
}

bool PtyChild::reaped() {
  std::lock_guard lock(mutex_);
  return reaped_;
}

void PtyChild::reap() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool PtyChild::exited() const {
  struct pollfd p {pidfd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

size_t utf16_units(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;  // every character starts once
    if (c >= 0xF0) ++n;           // and a four-byte one is a surrogate pair
  }
  return n;
}

void Flow::sent(size_t units) {
  std::lock_guard lock(mutex_);
  sent_ += units;
}

void Flow::unsent(size_t units) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    sent_ -= std::min<uint64_t>(units, sent_);
    wake = held_ && !hold_locked();
  }
  if (wake) waker_->wake();
}

void Flow::delivered(size_t units) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    delivered_ += units;
    wake = held_ && !hold_locked();
  }
  if (wake) waker_->wake();
}

void Flow::acknowledge(uint64_t total) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    acking_ = true;
    acked_ = std::max(acked_, std::min(total, sent_));
    wake = held_ && !hold_locked();
  }
  if (wake) waker_->wake();
}

bool Flow::hold_locked() {
  if (!acking_) return sent_ - std::min(delivered_, sent_) >= kMaxBytesInFlight;
  const uint64_t waiting = sent_ - acked_;
  return waiting >= (held_ ? kFlowLowMark : kFlowHighMark);
}

bool Flow::hold() {
  std::lock_guard lock(mutex_);
  held_ = hold_locked();
  return held_;
}

uint64_t Flow::in_flight() {
  std::lock_guard lock(mutex_);
  return sent_ - (acking_ ? acked_ : std::min(delivered_, sent_));
}

void PtyHandle::release() {
  if (writer) writer->close();
  writer.reset();
  if (master) master->release();
  master.reset();
  child.reset();
  if (gate) gate->cancel();
  gate.reset();
  flow.reset();
}

void PtyMap::end_sessions_before(uint64_t epoch) {
  std::vector<PtyHandle> ended;
  {
    std::lock_guard lock(mutex);
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (it->second.epoch < epoch) {
        ended.push_back(std::move(it->second));
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<PtyChild*> children;
  for (auto& handle : ended)
    if (handle.child) children.push_back(handle.child.get());
  kill_sessions(children);
  for (auto& handle : ended) handle.release();
}

size_t PtyMap::size() {
  std::lock_guard lock(mutex);
  return sessions.size();
}

std::optional<pid_t> PtyMap::child_pid(const std::string& id) {
  std::lock_guard lock(mutex);
  auto it = sessions.find(id);
  if (it == sessions.end() || !it->second.child) return std::nullopt;
  return it->second.child->pid();
}

std::vector<std::string> PtyMap::ids() {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& [id, h] : sessions) out.push_back(id);
  return out;
}

bool PtyMap::wait_idle(int timeout_ms) {
  std::unique_lock lock(idle_mutex);
  return idle_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return live_threads.load() == 0; });
}

}  // namespace vantrel::pty
