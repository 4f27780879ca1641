#include "recovery.hpp"

#include <memory>

#include "args.hpp"

namespace vantrel::platform::recovery {

void UnsavedTexts::keep(const std::string& account, KeptText kept) {
  std::lock_guard lock(mutex_);
  forget_others(account);
  auto key = std::make_pair(account, kept.path);
  texts_[key] = std::move(kept);
}

void UnsavedTexts::drop(const std::string& account, const std::string& path) {
  std::lock_guard lock(mutex_);
  texts_.erase({account, path});
}

void UnsavedTexts::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
}

Taken UnsavedTexts::take(const std::string& account) {
  std::lock_guard lock(mutex_);
  forget_others(account);
  Taken out;
  out.crashed = after_crash_;
  // Held until the page drops them: a second crash before the restored tabs
  // kept their text again must not lose it.
  for (const auto& [key, kept] : texts_) out.files.push_back(kept);
  return out;
}

void UnsavedTexts::web_process_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void UnsavedTexts::document_committed() {
  std::lock_guard lock(mutex_);
  after_crash_ = ended_;
  ended_ = false;
  if (!after_crash_) texts_.clear();
}

void UnsavedTexts::forget_others(const std::string& account) {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (it->first.first != account)
      it = texts_.erase(it);
    else
      ++it;
  }
}

namespace {

std::string account_of(const Invocation& inv) {
  std::string account = args::required(inv, "account", args::as_string);
  if (account.empty()) throw CommandError{"no account to keep unsaved text for"};
  return account;
}

void recovery_service(App& app, Invocation& inv, const std::string& command) {
  auto& texts = app.states().get<UnsavedTexts>();
  if (command == "keep") {
    KeptText kept;
    std::string account = account_of(inv);
    kept.workspace = args::required(inv, "workspace", args::as_string);
    kept.path = args::required(inv, "path", args::as_string);
    kept.text = args::required(inv, "text", args::as_string);
    texts.keep(account, std::move(kept));
    return inv.responder.resolve(nullptr);
  }
  if (command == "drop") {
    std::string account = account_of(inv);
    texts.drop(account, args::required(inv, "path", args::as_string));
    return inv.responder.resolve(nullptr);
  }
  if (command == "clear") {
    texts.clear();
    return inv.responder.resolve(nullptr);
  }
  if (command == "take") {
    Taken taken = texts.take(account_of(inv));
    json files = json::array();
    for (auto& f : taken.files)
      files.push_back(json{{"workspace", std::move(f.workspace)}, {"path", std::move(f.path)}, {"text", std::move(f.text)}});
    return inv.responder.resolve(json{{"crashed", taken.crashed}, {"files", std::move(files)}});
  }
  throw CommandError{"plugin:recovery|" + command + " is not available on this platform"};
}

}  // namespace

void register_recovery(App& app) {
  app.states().manage(std::make_shared<UnsavedTexts>());
  app.register_service("recovery", recovery_service);
  app.on_new_document([&app](uint64_t) { app.states().get<UnsavedTexts>().document_committed(); });
}

void web_process_ended(App& app) {
  if (app.states().has<UnsavedTexts>()) app.states().get<UnsavedTexts>().web_process_ended();
}

}  // namespace vantrel::platform::recovery
