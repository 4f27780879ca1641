#include "app.hpp"

namespace vantrel::platform {

void App::run_on_ui(std::function<void()> fn) {
  std::unique_lock lock(ui_mutex_);
  if (!ui_runner_) {
    ui_backlog_.push_back(std::move(fn));
    return;
  }
  auto runner = ui_runner_;
  lock.unlock();
  runner(std::move(fn));
}

void App::set_ui_runner(std::function<void(std::function<void()>)> runner) {
  std::vector<std::function<void()>> backlog;
  {
    std::lock_guard lock(ui_mutex_);
    ui_runner_ = runner;
    backlog.swap(ui_backlog_);
  }
  for (auto& fn : backlog) runner(std::move(fn));
}

}  // namespace vantrel::platform
