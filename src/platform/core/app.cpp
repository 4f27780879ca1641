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

void App::new_document() {
  events_.clear();
  const uint64_t epoch = epoch_.fetch_add(1) + 1;
  std::vector<std::function<void(uint64_t)>> hooks;
  {
    std::lock_guard lock(ui_mutex_);
    hooks = document_hooks_;
  }
  for (auto& hook : hooks) {
    try {
      hook(epoch);
    } catch (...) {
      // One hook's failure leaves the others to run.
    }
  }
}

void App::on_new_document(std::function<void(uint64_t epoch)> hook) {
  std::lock_guard lock(ui_mutex_);
  document_hooks_.push_back(std::move(hook));
}

}  // namespace vantrel::platform
