/*
 * Runs queued tasks on a pool of threads created at the first spawn. spawn and the workers share
 * one deque and condition variable under one mutex.
 */
#include "task_runtime.hpp"

#include <algorithm>
#include <exception>

#include "log.hpp"

namespace vantrel::platform {

TaskRuntime::TaskRuntime(unsigned workers) {
  unsigned hw = std::thread::hardware_concurrency();
  // Zero asks for the default: eight threads, or more when the hardware reports more.
  count_ = workers ? workers : std::max(8u, hw);
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void TaskRuntime::start_locked() {
  if (!threads_.empty()) return;
  for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { worker(); });
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    start_locked();
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskRuntime::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // A worker returns only when stopping is set and the queue is empty, so destruction first
      // finishes every queued task.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("task failed: ") + e.what());
    } catch (...) {
      log_line("task failed");
    }
  }
}

}  // namespace vantrel::platform
