#pragma once
// The key-value store service: named JSON files in the application-data
// folder. Every handle to one file shares one in-memory store, so two page
// modules writing different keys of one file never undo each other.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app.hpp"
#include "json.hpp"

namespace vantrel::platform::store {

// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`, so readers see the old file or the new one, never a torn one.
// Answers the failure text, if any.
std::optional<std::string> write_file_atomic(const std::string& path, const std::string& data, mode_t mode);

// The file a page's store name stands for: a plain file name inside `dir`.
// Throws CommandError for anything else ("..", a folder part, an absolute path).
std::string store_file_path(const std::string& dir, const std::string& name);

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing file is an empty store, and so is one that is
  // not a JSON object (that file is kept aside so nothing is lost).
  void reload();
  std::optional<std::string> save();

  void set(const std::string& key, const json& value);
  std::optional<json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  bool erase(const std::string& key);
  json keys() const;
  json values() const;
  json entries() const;
  size_t length() const;
  void clear();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  ordered_json data_ = ordered_json::object();
};

// Stores by file and the page's handles (resource ids) to them.
class StoreRegistry {
 public:
  // A new handle to the store of `file`, read from disk on its first load.
  uint32_t load(const std::string& file);
  // The handle of an already loaded store, if any.
  std::optional<uint32_t> handle_of(const std::string& file) const;
  // Throws CommandError for an unknown or closed id.
  std::shared_ptr<Store> get(uint32_t rid) const;
  bool close(uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> by_file_;
  std::map<uint32_t, std::shared_ptr<Store>> handles_;
  uint32_t next_rid_ = 1;
};

}  // namespace vantrel::platform::store
