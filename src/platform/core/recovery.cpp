/*
 * Holds each account's latest unsaved editor texts in memory, keyed by account and path, and
 * serves them to the page through the "recovery" service's keep, drop, clear and take commands.
 * Every public method of UnsavedTexts takes the mutex; the private erase and forget_others assume
 * it is held and keep held_bytes_ equal to the sum of the held texts' sizes. The web-process-ended
 * call sets ended_, and the next document commit turns that into after_crash_, while a commit with
 * no end before it empties the store. web_process_ended does nothing until register_recovery has
 * put the store in place.
 */
#include "recovery.hpp"

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "args.hpp"

namespace vantrel::platform::recovery {

namespace {

// A path inside the workspace folder, given as the editor gives them: no
// "." or ".." on the way, nothing empty.
bool inside(const std::string& workspace, const std::string& path) {
  // An empty or relative workspace never contains anything.
  if (workspace.empty() || workspace[0] != '/') return false;
  std::string base = workspace;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are trimmed and exactly one put back, so "/w//" and "/w" both become the
  // prefix "/w/"; root stays "/".
  if (base != "/") base += '/';
  // The path must be strictly longer than the prefix, so the workspace folder itself ("/w/") is
  // not inside it.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
  size_t i = base.size();
  // Checks every component after the prefix; `<=` lets the last one, ending at path.size(), be
  // checked too. A trailing slash or "//" yields an empty part, so "/w/a//b" and "/w/a/" are
  // refused.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

// Whole mebibytes, rounded down: 50 * 1024 * 1024 gives "50 MiB".
std::string mib(size_t n) { return std::to_string(n / (1024 * 1024)) + " MiB"; }

}  // namespace

void UnsavedTexts::keep(const std::string& account, KeptText kept) {
  std::lock_guard lock(mutex_);
  // Runs before any check, so even a refused keep lets other accounts' texts go.
  forget_others(account);
  auto key = std::make_pair(account, kept.path);
  // Whatever happens, the path's earlier text no longer stands for it.
  erase(texts_.find(key));
  // The checks come after the erase, so a refused path is left with no stale text.
  if (!inside(kept.workspace, kept.path))
    throw std::runtime_error("unsaved text of " + kept.path + " not kept: it is not inside the workspace " +
                             kept.workspace);
  if (kept.text.size() > kMaxKeptTextBytes)
    throw std::runtime_error("unsaved text of " + kept.path + " not kept: it is larger than " + mib(kMaxKeptTextBytes));
  // One workspace is open at a time: texts of another are no longer of use.
  for (auto it = texts_.begin(); it != texts_.end();) {
    // The next iterator is taken before erase, which invalidates `it`.
    auto next = std::next(it);
    if (it->second.workspace != kept.workspace) erase(it);
    it = next;
  }
  // Checked after the other workspaces' texts went and the path's old text was subtracted, so
  // neither counts against the cap.
  if (held_bytes_ + kept.text.size() > kMaxKeptBytes)
    throw std::runtime_error("unsaved text of " + kept.path + " not kept: the unsaved texts held come to more than " +
                             mib(kMaxKeptBytes));
  if (texts_.size() >= kMaxKeptFiles)
    throw std::runtime_error("unsaved text of " + kept.path + " not kept: more than " + std::to_string(kMaxKeptFiles) +
                             " files are unsaved");
  held_bytes_ += kept.text.size();
  texts_.emplace(std::move(key), std::move(kept));
}

// Every single removal goes through here so held_bytes_ stays the sum; end(), from a find that
// missed, is ignored.
void UnsavedTexts::erase(std::map<std::pair<std::string, std::string>, KeptText>::iterator it) {
  if (it == texts_.end()) return;
  held_bytes_ -= it->second.text.size();
  texts_.erase(it);
}

void UnsavedTexts::drop(const std::string& account, const std::string& path) {
  std::lock_guard lock(mutex_);
  erase(texts_.find({account, path}));
}

// Empties every account's texts, not only the caller's.
void UnsavedTexts::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
  held_bytes_ = 0;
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

// After an end then a commit, after_crash_ is true and the texts stay; a second commit with no end
// between gives false and clears them.
void UnsavedTexts::document_committed() {
  std::lock_guard lock(mutex_);
  after_crash_ = ended_;
  ended_ = false;
  if (!after_crash_) {
    texts_.clear();
    held_bytes_ = 0;
  }
}

void UnsavedTexts::forget_others(const std::string& account) {
  for (auto it = texts_.begin(); it != texts_.end();) {
    auto next = std::next(it);
    if (it->first.first != account) erase(it);
    it = next;
  }
}

namespace {

// A missing or non-string account is refused by args::required; an empty one is refused here.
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
    try {
      texts.keep(account, std::move(kept));
    } catch (const std::runtime_error& e) {
      throw CommandError{e.what()};
    }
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
  // The hook captures `app` by reference, so the app must outlive every document load.
  app.on_new_document([&app](uint64_t) { app.states().get<UnsavedTexts>().document_committed(); });
}

void web_process_ended(App& app) {
  if (app.states().has<UnsavedTexts>()) app.states().get<UnsavedTexts>().web_process_ended();
}

}  // namespace vantrel::platform::recovery
