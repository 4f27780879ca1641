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

// The session id of a process, from /proc/<pid>/stat; -1 when gone.
pid_t session_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // The name may hold spaces and parentheses: fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  char state;
  int ppid, pgrp, session;
  if (std::sscanf(p + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return -1;
  return pid_t(session);
}

// Kills every process whose session is `sid`. The caller holds a pidfd of
// the session leader, so the number cannot name a new session meanwhile.
// A member may fork while we look: look again until none is left.
void kill_session_members(pid_t sid) {
  for (int round = 0; round < 8; ++round) {
    int found = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (!end || *end || pid <= 0 || pid == sid) continue;
      if (session_of(pid_t(pid)) != sid) continue;
      // Through a pidfd, checked again, so a recycled pid is never hit.
      int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
      if (fd < 0) continue;
      if (session_of(pid_t(pid)) == sid) {
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ++found;
      }
      ::close(fd);
    }
    ::closedir(dir);
    if (!found) return;
  }
}

}  // namespace

void PtyChild::kill() {
  // Safe after the child was reaped: the pidfd never names another process.
  ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  kill_session_members(pid_);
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
  for (auto& handle : ended) {
    if (handle.child) handle.child->kill();
    handle.release();
  }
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
