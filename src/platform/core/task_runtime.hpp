#pragma once
// Worker threads for the asynchronous commands, started on first need.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::platform {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 0);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker; exceptions are caught and logged.
  void spawn(std::function<void()> task);

 private:
  void start_locked();
  void worker();

  unsigned count_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace vantrel::platform
