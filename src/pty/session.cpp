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
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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

bool has_exited(int pidfd) {
  struct pollfd p {pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A session being ended: the members it has signalled, through pidfds, so a
// member seen again is told from a new process that took a freed number.
struct Sweep {
  pid_t sid;
  std::unordered_map<pid_t, UniqueFd> signalled;
  // Members the last pass found, for the kill's own thread to signal.
  std::vector<std::pair<pid_t, UniqueFd>> found;
  // The numbers /proc listed at this sweep's last pass, sorted.
  std::shared_ptr<const std::vector<pid_t>> listed;
  int passes = 0;
  bool in_pass = false;  // the pass writes `found` and `listed` without the lock
  bool done = false;
};

// A member can fork only until its SIGKILL is pending (the kernel then fails
// the fork), so a pass that finds no member it has not signalled ends the
// sweep: what a member forked before its kill is there for the next pass.
// A later pass looks only at numbers its sweep has not seen listed before:
// no process joins a session it was not born in, and the kernel hands out
// numbers in a cycle, so a number seen a moment ago names the same process.
// Zombies are signalled once like the rest (it does nothing to them, and
// reaches the live threads of a leader that called pthread_exit); they stay
// in the session until someone reaps them and are not looked at again.
constexpr int kMaxPasses = 64;

// Kills ending at once share their passes over /proc: one pass looks at each
// process once, for every session being swept. The signals, the slow part
// (each wakes its process, whose exit then takes a processor), go out from
// each kill's own thread, beside the other kills'.
class Sweeper {
 public:
  void sweep(std::vector<Sweep*> jobs) {
    std::unique_lock lock(mutex_);
    for (Sweep* job : jobs) waiting_.push_back(job);
    auto all_done = [&] { return std::all_of(jobs.begin(), jobs.end(), [](Sweep* j) { return j->done; }); };
    while (!all_done()) {
      bool sent = false;
      for (Sweep* job : jobs) {
        if (job->done || job->in_pass || job->found.empty()) continue;
        auto found = std::move(job->found);
        job->found.clear();
        lock.unlock();
        for (auto& [pid, fd] : found) ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
        lock.lock();
        for (auto& [pid, fd] : found) job->signalled.insert_or_assign(pid, std::move(fd));
        waiting_.push_back(job);
        sent = true;
      }
      if (sent) cv_.notify_all();
      if (all_done()) break;
      if (sweeping_ || waiting_.empty()) {
        cv_.wait(lock);
        continue;
      }
      sweeping_ = true;
      std::vector<Sweep*> batch;
      batch.swap(waiting_);
      for (Sweep* job : batch) job->in_pass = true;
      lock.unlock();
      pass(batch);
      lock.lock();
      for (Sweep* job : batch) {
        job->in_pass = false;
        if (job->found.empty() || ++job->passes >= kMaxPasses) {
          job->done = true;
          job->found.clear();
        }
      }
      sweeping_ = false;
      cv_.notify_all();
    }
  }

 private:
  static void pass(const std::vector<Sweep*>& batch) {
    int proc_fd = ::open("/proc", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (proc_fd < 0) return;
    DIR* dir = ::fdopendir(proc_fd);
    if (!dir) {
      ::close(proc_fd);
      return;
    }
    // The listings the batch's sweeps saw last; a first pass has none.
    std::vector<const std::vector<pid_t>*> before;
    bool first = false;
    for (Sweep* job : batch) {
      if (!job->listed) first = true;
      else if (std::find(before.begin(), before.end(), job->listed.get()) == before.end()) before.push_back(job->listed.get());
    }
    auto seen_by = [](const std::vector<pid_t>* listed, pid_t pid) {
      return listed && std::binary_search(listed->begin(), listed->end(), pid);
    };
    auto listing = std::make_shared<std::vector<pid_t>>();
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (!end || *end || pid <= 0) continue;
      listing->push_back(pid_t(pid));
      if (!first && std::all_of(before.begin(), before.end(), [&](auto* l) { return seen_by(l, pid_t(pid)); })) continue;
      // getsid is one system call: /proc/<pid>/stat costs tens of
      // microseconds, and far more beside processes on their way out.
      const pid_t sid = ::getsid(pid_t(pid));
      if (sid <= 0) continue;
      Sweep* job = nullptr;
      for (Sweep* j : batch)
        if (j->sid == sid && pid != j->sid) job = j;
      if (!job || seen_by(job->listed.get(), pid_t(pid))) continue;
      auto seen = job->signalled.find(pid_t(pid));
      if (seen != job->signalled.end() && !has_exited(seen->second.get())) continue;  // still on its way out
      UniqueFd fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
      if (!fd.valid()) continue;
      // Asked again while the pidfd holds the number, so a recycled pid is never hit.
      if (::getsid(pid_t(pid)) != job->sid) continue;
      job->found.emplace_back(pid_t(pid), std::move(fd));
    }
    ::closedir(dir);
    std::sort(listing->begin(), listing->end());
    for (Sweep* job : batch) job->listed = listing;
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

}  // namespace

void kill_sessions(const std::vector<PtyChild*>& children) {
  // Every session's leader first, then one sweep for all their members.
  std::vector<Sweep> sweeps(children.size());
  std::vector<Sweep*> jobs;
  for (size_t i = 0; i < children.size(); ++i) {
    sweeps[i].sid = children[i]->pid();
    ::syscall(SYS_pidfd_send_signal, children[i]->pidfd(), SIGKILL, nullptr, 0);
    jobs.push_back(&sweeps[i]);
  }
  if (jobs.empty()) return;
  // Answers once every member holds its SIGKILL: none runs another
  // instruction of its own, and none can fork. Waiting for the kernel to
  // tear them down too would cost the caller its whole exit (about a tenth
  // of a second for a hundred sessions at once), for nothing it could see.
  sweeper().sweep(jobs);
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
