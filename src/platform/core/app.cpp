#include "app.hpp"

#include <algorithm>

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

bool App::admit_document(const std::string& token) {
  std::lock_guard lock(documents_mutex_);
  if (std::find(gone_documents_.begin(), gone_documents_.end(), token) != gone_documents_.end()) return false;
  if (std::find(current_documents_.begin(), current_documents_.end(), token) == current_documents_.end())
    current_documents_.push_back(token);
  return true;
}

void App::new_document() {
  {
    std::lock_guard lock(documents_mutex_);
    for (auto& t : current_documents_) gone_documents_.push_back(std::move(t));
    current_documents_.clear();
    // A few are enough: a gone page's last calls arrive right after its end.
    if (gone_documents_.size() > 64) gone_documents_.erase(gone_documents_.begin(), gone_documents_.end() - 64);
  }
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
