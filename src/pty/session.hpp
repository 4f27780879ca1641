#pragma once
// One live terminal session and the shared map of them.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "environment.hpp"
#include "fd.hpp"

namespace vantrel::pty {

// Output handed to the page and not yet taken by it, in UTF-16 units (the
// page's string length). Past this the output thread stops reading, so a
// flood makes the child wait on its terminal instead of growing our memory.
inline constexpr size_t kMaxBytesInFlight = 4u << 20;
// A page that acknowledges what it has written into its emulator keeps far
// less waiting: reading stops at the high mark and goes on below the low one.
inline constexpr size_t kFlowHighMark = 512u << 10;
inline constexpr size_t kFlowLowMark = 256u << 10;
// Input queued for a program that is not reading it.
inline constexpr size_t kMaxPendingInput = 8u << 20;
inline constexpr size_t PTY_READ_CHUNK = 64u << 10;

// Wakes a session's output thread out of its poll. Shared with delivery
// callbacks, which may run after the session is gone.
class Waker {
 public:
  Waker();  // throws std::string (the system's error text)
  void wake();
  void drain();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Held until the page listens. Cancelled when the session is killed first,
// so the output thread can leave without ever streaming.
class Gate {
 public:
  enum class State { Closed, Open, Cancelled };
  explicit Gate(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}
  // False when the gate was cancelled.
  bool open();
  void cancel();
  State state() const;

 private:
  mutable std::mutex mutex_;
  State state_ = State::Closed;
  std::shared_ptr<Waker> waker_;
};

// The controller side of the pseudo terminal (non-blocking).
class PtyMaster {
 public:
  PtyMaster(UniqueFd fd, std::shared_ptr<Waker> waker) : fd_(std::move(fd)), waker_(std::move(waker)) {}
  int fd() const { return fd_.get(); }
  // Throws std::string with the cause.
  void resize(uint16_t cols, uint16_t rows);
  // Let go: the output thread stops and closes the terminal.
  void release();
  bool released() const { return released_.load(); }

 private:
  UniqueFd fd_;
  std::shared_ptr<Waker> waker_;
  std::atomic<bool> released_{false};
};

// Ordered input queue of one session. Writes never block: what the terminal
// does not take at once waits here and the output thread finishes it.
class PtyWriter {
 public:
  PtyWriter(std::shared_ptr<PtyMaster> master, std::shared_ptr<Waker> waker)
      : master_(std::move(master)), waker_(std::move(waker)) {}
  enum class Submit { Queued, Closed };
  // Throws std::string (the cause) on a write error or a full queue.
  Submit submit(std::string_view bytes);
  // Writes what the terminal takes now.
  void flush();
  bool pending() const;
  // The terminal is gone: pending and later writes fail with this cause.
  void fail(const std::string& cause);
  // Released: drop pending writes.
  void close();

 private:
  void write_locked();
  std::shared_ptr<PtyMaster> master_;
  std::shared_ptr<Waker> waker_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  size_t head_offset_ = 0;
  size_t queued_bytes_ = 0;
  bool closed_ = false;
  std::string error_;
};

// The child process, watched through a pidfd so neither its reaping nor a
// kill can hit a recycled pid.
class PtyChild {
 public:
  PtyChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  // Ends the child and every process of its session (its process groups,
  // background jobs, jobs that ignore hang-ups), as closing a terminal would.
  void kill();
  // Waits for the child to end and reaps it; once only.
  void reap();
  bool reaped();
  bool exited() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  std::mutex mutex_;
  bool reaped_ = false;
};

// Kills each child and every process of its session, the sessions' members
// found in shared passes over /proc; answers once none of them runs (or, for
// a member the kernel holds, once its kill is pending).
void kill_sessions(const std::vector<PtyChild*>& children);

// Output in flight to the page, in UTF-16 units. Until the page first
// acknowledges, output counts as taken once its event was handed over; from
// then on only what the page says it has written counts.
class Flow {
 public:
  explicit Flow(std::shared_ptr<Waker> w) : waker_(std::move(w)) {}
  void sent(size_t units);
  void unsent(size_t units);  // an emit that failed
  void delivered(size_t units);
  // `total`: every unit the page has written so far (it only grows; a
  // smaller or repeated total changes nothing).
  void acknowledge(uint64_t total);
  // Asked by the output thread before each read: true while it must wait.
  bool hold();
  uint64_t in_flight();

 private:
  bool hold_locked();
  std::shared_ptr<Waker> waker_;
  std::mutex mutex_;
  uint64_t sent_ = 0, delivered_ = 0, acked_ = 0;
  bool acking_ = false;
  bool held_ = false;
};

// The UTF-16 length of valid UTF-8 text.
size_t utf16_units(std::string_view utf8);

// A live session. Released in field order; releasing never kills the child.
struct PtyHandle {
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyChild> child;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<Flow> flow;
  // The page document that started it (the host's count of documents).
  uint64_t epoch = 0;

  PtyHandle() = default;
  PtyHandle(PtyHandle&&) = default;
  PtyHandle& operator=(PtyHandle&&) = default;
  ~PtyHandle() { release(); }
  void release();
};

struct PtyMap : std::enable_shared_from_this<PtyMap> {
  std::mutex mutex;
  std::unordered_map<std::string, PtyHandle> sessions;

  EnvSources env_sources;  // read at every spawn, under `mutex`

  // Output threads still running (they outlive their map entry briefly).
  std::atomic<int> live_threads{0};
  std::mutex idle_mutex;
  std::condition_variable idle_cv;

  size_t size();
  // Kills and removes every session started by a document before `epoch`.
  void end_sessions_before(uint64_t epoch);
  std::optional<pid_t> child_pid(const std::string& id);
  std::vector<std::string> ids();
  // Waits until no output thread runs; false on timeout.
  bool wait_idle(int timeout_ms);
};

}  // namespace vantrel::pty
