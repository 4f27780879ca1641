#pragma once
// Unsaved editor text held by the host while the web process lives apart
// from it: the page keeps each unsaved file's latest text here, and the
// document loaded after a crash of the web process takes it back. Nothing
// of it is ever written to disk, and a document that follows a deliberate
// load (not a crash) starts with nothing.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"

namespace vantrel::platform::recovery {

// What the host holds at most. A text as large as the editor opens
// (50 MB) can be kept; all of them together stay well under what a
// page's keeps could otherwise take from the host.
inline constexpr size_t kMaxKeptTextBytes = size_t(50) * 1024 * 1024;
inline constexpr size_t kMaxKeptBytes = size_t(128) * 1024 * 1024;
inline constexpr size_t kMaxKeptFiles = 1000;

struct KeptText {
  std::string workspace;
  std::string path;
  std::string text;
};

struct Taken {
  bool crashed = false;  // this document was loaded after the web process ended
  std::vector<KeptText> files;
};

class UnsavedTexts {
 public:
  // Refuses (std::runtime_error, with a sentence saying why) a path that
  // is not inside its workspace and a text past the caps above; the
  // path's earlier text goes then too. Texts of one workspace only: one
  // kept for another workspace lets the others go.
  void keep(const std::string& account, KeptText kept);
  void drop(const std::string& account, const std::string& path);
  void clear();
  // What the account has kept; every other account's text goes, so none of
  // it can reach the next one to sign in.
  Taken take(const std::string& account);

  void web_process_ended();
  void document_committed();

 private:
  void forget_others(const std::string& account);
  void erase(std::map<std::pair<std::string, std::string>, KeptText>::iterator it);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, KeptText> texts_;  // by (account, path)
  size_t held_bytes_ = 0;  // of every text in texts_
  bool ended_ = false;
  bool after_crash_ = false;
};

// "plugin:recovery|keep", "drop", "clear", "take", and the document hook.
void register_recovery(App& app);
// The web view's process ended: the next document is a crash reload.
void web_process_ended(App& app);

}  // namespace vantrel::platform::recovery
