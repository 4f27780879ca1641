#include "reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/log.hpp"
#include "utf8.hpp"

namespace vantrel::pty {

namespace {

// Output a background job keeps producing after the child exited is read
// only up to this much before the session ends.
constexpr size_t kDrainLimit = 4u << 20;

int poll_retry(pollfd* fds, nfds_t n) {
  for (;;) {
    int r = ::poll(fds, n, -1);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Finishes queued input when the terminal has room; a terminal whose other
// side is gone fails it instead of waking us forever.
void service_writer(const SessionIo& io, short revents) {
  io.writer->flush();
  if ((revents & (POLLHUP | POLLERR)) && io.writer->pending()) io.writer->fail(std::strerror(EIO));
}

// False when the gate was cancelled.
bool hold_at_gate(const SessionIo& io) {
  for (;;) {
    switch (io.gate->state()) {
      case Gate::State::Open: return true;
      case Gate::State::Cancelled: return false;
      case Gate::State::Closed: break;
    }
    if (io.master->released()) return false;
    // A child that ends before the page listens is reaped here, not left a
    // zombie until its session is killed; its output waits in the terminal.
    const bool watch_child = !io.child->reaped();
    const bool want_out = io.writer->pending();
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {io.waker->fd(), POLLIN, 0};
    int child_slot = -1, out_slot = -1;
    if (watch_child) {
      fds[n] = {io.child->pidfd(), POLLIN, 0};
      child_slot = int(n++);
    }
    if (want_out) {
      fds[n] = {io.master->fd(), POLLOUT, 0};
      out_slot = int(n++);
    }
    if (poll_retry(fds, n) < 0) return false;
    if (fds[0].revents) io.waker->drain();
    if (child_slot >= 0 && fds[child_slot].revents) io.child->reap();
    if (out_slot >= 0 && fds[out_slot].revents) service_writer(io, fds[out_slot].revents);
  }
}

class Streamer {
 public:
  Streamer(platform::App& app, const std::string& id, const SessionIo& io)
      : app_(app), io_(io), output_event_("pty:" + id + ":output"), buffer_(PTY_READ_CHUNK, 0) {}

  void run() {
    for (;;) {
      if (io_.master->released()) return;  // killed: nothing more is read
      const bool paused = io_.flow->hold();
      const bool want_out = io_.writer->pending();
      pollfd fds[3];
      nfds_t n = 0;
      int master_slot = -1, child_slot = -1;
      fds[n++] = {io_.waker->fd(), POLLIN, 0};
      if (!paused || want_out) {
        fds[n] = {io_.master->fd(), short((paused ? 0 : POLLIN) | (want_out ? POLLOUT : 0)), 0};
        master_slot = int(n++);
      }
      // While the page catches up neither the output nor the child's end is
      // looked at, so the child waits on its terminal.
      if (!paused) {
        fds[n] = {io_.child->pidfd(), POLLIN, 0};
        child_slot = int(n++);
      }
      if (poll_retry(fds, n) < 0) return finish();
      if (fds[0].revents) io_.waker->drain();
      if (io_.master->released()) return;

      if (master_slot >= 0) {
        short rev = fds[master_slot].revents;
        if (want_out && rev) service_writer(io_, rev);
        if (!paused && (rev & (POLLIN | POLLHUP | POLLERR))) {
          if (read_once() == Read::End) return finish();
        }
      }
      if (child_slot >= 0 && fds[child_slot].revents) {
        // The child is gone; a background job may still hold the terminal
        // open, so the output would never end by itself.
        size_t drained = 0;
        for (Read r; drained < kDrainLimit && (r = read_once(&drained)) == Read::Data;) {
        }
        return finish();
      }
    }
  }

 private:
  enum class Read { Data, Empty, End };

  Read read_once(size_t* counted = nullptr) {
    ssize_t n;
    while ((n = ::read(io_.master->fd(), buffer_.data(), buffer_.size())) < 0 && errno == EINTR) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Empty;
    if (n <= 0) return Read::End;  // EIO once every holder of the terminal closed it
    if (counted) *counted += size_t(n);
    text_.clear();
    decoder_.decode(std::string_view(buffer_.data(), size_t(n)), text_);
    emit_text();
    return Read::Data;
  }

  void finish() {
    text_.clear();
    decoder_.finish(text_);
    emit_text();
  }

  // Hands the text over as it is: the page side joins and serialises it,
  // never this read loop.
  void emit_text() {
    if (text_.empty()) return;
    const size_t size = utf16_units(text_);
    auto flow = io_.flow;
    flow->sent(size);
    try {
      app_.events().emit_text(output_event_, std::move(text_), [flow, size] { flow->delivered(size); });
    } catch (...) {
      // A failed emit loses this chunk only; the page will never take it.
      flow->unsent(size);
    }
    text_ = std::string();
  }

  platform::App& app_;
  const SessionIo& io_;
  const std::string output_event_;
  std::vector<char> buffer_;
  Utf8Stream decoder_;
  std::string text_;
};

void run_session(platform::App& app, const std::string& id, SessionIo& io, PtyMap& map) {
  try {
    if (hold_at_gate(io)) {
      Streamer(app, id, io).run();
      {
        std::lock_guard lock(map.mutex);
        auto it = map.sessions.find(id);
        if (it != map.sessions.end() && it->second.gate == io.gate) {
          PtyHandle handle = std::move(it->second);
          map.sessions.erase(it);
          handle.release();
        }
      }
      try {
        app.events().emit("pty:" + id + ":exit", nullptr);
      } catch (...) {
      }
    }
  } catch (const std::exception& e) {
    platform::log_line(std::string("terminal output thread failed: ") + e.what());
  } catch (...) {
    platform::log_line("terminal output thread failed");
  }
}

}  // namespace

void pty_output_reader(platform::App& app, std::string id, SessionIo io, std::shared_ptr<PtyMap> map) {
  run_session(app, id, io, *map);
  // Our references close the terminal; the child cannot become a zombie.
  io.master.reset();
  io.writer.reset();
  io.child->reap();
  io = SessionIo{};
  // Counted out only once nothing of the session is held any more.
  {
    std::lock_guard lock(map->idle_mutex);
    map->live_threads.fetch_sub(1);
  }
  map->idle_cv.notify_all();
}

}  // namespace vantrel::pty
