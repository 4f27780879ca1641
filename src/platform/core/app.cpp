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

bool App::admit_document(const std::string& token, uint64_t* epoch) {
  std::lock_guard lock(documents_mutex_);
  if (std::find(gone_documents_.begin(), gone_documents_.end(), token) != gone_documents_.end()) return false;
  auto it = current_documents_.find(token);
  if (it == current_documents_.end()) {
    // New during a navigation: the page it brings, which may be heard from
    // before its commit is.
    const uint64_t e = epoch_.load() + (navigation_pending_ ? 1 : 0);
    it = current_documents_.emplace(token, e).first;
  }
  if (epoch) *epoch = it->second;
  return true;
}

void App::navigation_started() {
  std::lock_guard lock(documents_mutex_);
  navigation_pending_ = true;
}

void App::navigation_ended() {
  std::lock_guard lock(documents_mutex_);
  if (!navigation_pending_) return;
  navigation_pending_ = false;
  // Nothing new committed: whoever called meanwhile is of the document there.
  for (auto& [token, e] : current_documents_) e = std::min(e, epoch_.load());
}

void App::new_document() {
  std::vector<std::string> retired;
  uint64_t epoch;
  {
    std::lock_guard lock(documents_mutex_);
    epoch = epoch_.load() + 1;
    for (auto it = current_documents_.begin(); it != current_documents_.end();) {
      if (it->second < epoch) {
        retired.push_back(it->first);
        gone_documents_.push_back(it->first);
        it = current_documents_.erase(it);
      } else {
        ++it;
      }
    }
    navigation_pending_ = false;
    // A few are enough: a gone page's last calls arrive right after its end.
    if (gone_documents_.size() > 64) gone_documents_.erase(gone_documents_.begin(), gone_documents_.end() - 64);
    epoch_.store(epoch);
  }
  events_.forget_documents(retired);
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
