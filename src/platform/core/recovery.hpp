#pragma once
// Unsaved editor text held by the host while the web process lives apart
// from it: the page keeps each unsaved file's latest text here, and the
// document loaded after a crash of the web process takes it back. Nothing
// of it is ever written to disk, and a document that follows a deliberate
// load (not a crash) starts with nothing.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"

namespace vantrel::platform::recovery {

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

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, KeptText> texts_;  // by (account, path)
  bool ended_ = false;
  bool after_crash_ = false;
};

// "plugin:recovery|keep", "drop", "clear", "take", and the document hook.
void register_recovery(App& app);
// The web view's process ended: the next document is a crash reload.
void web_process_ended(App& app);

}  // namespace vantrel::platform::recovery
