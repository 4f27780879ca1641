#include "session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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

void PtyChild::kill() {
  // Safe after the child was reaped: the pidfd never names another process.
  ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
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

void PtyHandle::release() {
  if (writer) writer->close();
  writer.reset();
  if (master) master->release();
  master.reset();
  child.reset();
  if (gate) gate->cancel();
  gate.reset();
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
