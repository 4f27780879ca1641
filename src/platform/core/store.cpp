/*
 * Keeps named JSON stores in memory and on disk, and serves them to the page as the "store" and
 * "resources" commands. StoreRegistry maps each file to one Store and hands out numbered handles;
 * every handle to a file shares that Store, whose mutex guards its ordered object. A Store is
 * filled by reload on its first load and reaches disk only through save, which goes through
 * write_file_atomic's temporary file, flush and rename. The store service checks the page's name
 * with store_file_path, resolves handles through the registry and turns read and write failures
 * into CommandError.
 */
#include "store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "args.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "services.hpp"

namespace vantrel::platform::store {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Returns the folder part of a path: "a/b.json" gives "a", "/b.json" gives "/", and a bare
// "b.json" gives ".".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops because write may take fewer bytes than asked. EINTR retries; any other error returns
// false and leaves errno for the caller's message. Empty data writes nothing and succeeds.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// nullopt: the file does not exist. Throws std::runtime_error on other failures.
std::optional<std::string> read_file(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link fail to open. O_NONBLOCK keeps the open of a FIFO from
  // blocking before fstat rejects it as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("failed to read " + path + ": " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("failed to read " + path + ": not a regular file");
  }
  std::string out;
  char buf[65536];
  // Reads to end of file in 64 KiB chunks and retries on EINTR; errno is copied before close can
  // change it.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::runtime_error("failed to read " + path + ": " + errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// Temporary files of saves that a kill cut short (the file itself is whole).
void remove_leftover_temps(const std::string& path) {
  // Matches the names write_file_atomic makes: "s.json" gives the prefix ".s.json.tmp-", followed
  // by the six characters mkostemp puts in place of XXXXXX. An unopenable folder and failed
  // unlinks are ignored.
  const std::string prefix = "." + base_of(path) + ".tmp-";
  DIR* d = ::opendir(parent_of(path).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::optional<std::string> write_file_atomic(const std::string& path, const std::string& data, mode_t mode) {
  std::string dir = parent_of(path);
  // For "/d/s.json" the template is "/d/.s.json.tmp-XXXXXX", in the same folder, so the later
  // rename stays on one file system. mkostemp needs a writable buffer, hence the vector with its
  // terminating NUL.
  std::string tmpl = dir + "/." + base_of(path) + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return "failed to write " + path + ": " + errno_text(errno);
  std::string tmp = name.data();
  auto fail = [&](int err) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return "failed to write " + path + ": " + errno_text(err);
  };
  // The temporary file starts at 0600, so fchmod sets the requested mode before any data goes in.
  // Each failure from here to the close removes the temporary file.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!write_all(fd, data)) return fail(errno);
  // The data is synced before the rename, so the name never points at contents still in the cache.
  if (::fsync(fd) != 0) return fail(errno);
  // After a failed close the descriptor is gone anyway, so only the temporary file is removed.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "failed to write " + path + ": " + errno_text(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "failed to write " + path + ": " + errno_text(err);
  }
  // The rename itself must reach the disk before we call the save done.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened or synced, the save still counts as done, because the rename
  // has already taken place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

// Rejects an empty name, "." and "..", both kinds of slash and embedded NUL characters, so the
// result is a direct child of dir.
std::string store_file_path(const std::string& dir, const std::string& name) {
  bool ok = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
  if (!ok) throw CommandError{"store path must be a file name inside the application-data folder: " + name};
  return dir + "/" + name;
}

// ---- Store ----

void Store::reload() {
  // The lock is held across the file read, so no set or save runs against a half-loaded store. A
  // read failure other than a missing file propagates and leaves data_ as it was.
  std::lock_guard lock(mutex_);
  std::optional<std::string> text = read_file(path_);
  if (!text) {
    data_ = ordered_json::object();
    return;
  }
  // Parsing without exceptions yields a discarded value for bad JSON. Valid JSON that is not an
  // object, such as [1], is handled the same way.
  ordered_json parsed = ordered_json::parse(*text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    data_ = std::move(parsed);
    return;
  }
  // Read as empty, but keep the unreadable file: the next save would replace it.
  std::string aside = path_ + ".unreadable";
  // The rename replaces an earlier .unreadable file of the same store. If it fails, the bad file
  // stays where it is and the next save overwrites it.
  if (::rename(path_.c_str(), aside.c_str()) == 0)
    log_line("store file " + base_of(path_) + " is not a JSON object; kept as " + base_of(aside) +
             " and read as empty");
  else
    log_line("store file " + base_of(path_) + " is not a JSON object; read as empty");
  data_ = ordered_json::object();
}

std::optional<std::string> Store::save() {
  std::lock_guard lock(mutex_);
  // Indented by two spaces, with key order kept. Invalid UTF-8 in strings is replaced instead of
  // throwing. The lock is held through the write, so no change lands between the dump and the
  // file.
  std::string text = data_.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  text += '\n';
  return write_file_atomic(path_, text, 0600);
}

void Store::set(const std::string& key, const json& value) {
  std::lock_guard lock(mutex_);
  // A new key is appended at the end of the ordered object; an existing key keeps its place and
  // takes the new value.
  data_[key] = ordered_json(value);
}

std::optional<json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // Returns a copy, so no caller holds a reference into data_ after the lock is released.
  return json(*it);
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool Store::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

json Store::keys() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

json Store::values() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(json(it.value()));
  return out;
}

json Store::entries() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  // Each entry is a [key, value] pair, in insertion order, like keys and values.
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(json::array({it.key(), json(it.value())}));
  return out;
}

size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  // Only memory is emptied; the file keeps its contents until the next save.
  data_ = ordered_json::object();
}

// ---- StoreRegistry ----

uint32_t StoreRegistry::load(const std::string& file) {
  std::lock_guard lock(mutex_);
  // A file that is already known reuses its Store. Only the first load of a file clears leftover
  // temporary files and reads from disk.
  auto it = by_file_.find(file);
  std::shared_ptr<Store> store;
  if (it != by_file_.end()) {
    store = it->second;
  } else {
    remove_leftover_temps(file);
    store = std::make_shared<Store>(file);
    store->reload();  // throws: nothing is registered for a file we cannot read
    by_file_.emplace(file, store);
  }
  // Every load returns a new id, even for a file that is already open; ids count up from 1.
  uint32_t rid = next_rid_++;
  handles_.emplace(rid, store);
  return rid;
}

std::optional<uint32_t> StoreRegistry::handle_of(const std::string& file) const {
  std::lock_guard lock(mutex_);
  // Scans open handles in ascending id order, so the lowest open id for the file wins. Once all
  // its handles are closed the answer is nullopt, though the Store stays in by_file_.
  for (const auto& [rid, store] : handles_)
    if (store->path() == file) return rid;
  return std::nullopt;
}

std::shared_ptr<Store> StoreRegistry::get(uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(rid);
  if (it == handles_.end()) throw CommandError{"resource id " + std::to_string(rid) + " is invalid"};
  // Returns a shared pointer, so the Store stays alive for a command that uses it even if its
  // handle is closed meanwhile.
  return it->second;
}

bool StoreRegistry::close(uint32_t rid) {
  // The in-memory store stays: its unsaved values are still there for the
  // next handle to that file.
  std::lock_guard lock(mutex_);
  // Returns false for an id that was never handed out or is already closed.
  return handles_.erase(rid) > 0;
}

}  // namespace vantrel::platform::store

namespace vantrel::platform::services {

namespace {

using store::StoreRegistry;

// Turns any failure to prepare the data folder into a CommandError for the page.
std::string store_dir(App& app) {
  try {
    return paths::ensure_data_dir(app.context().config.identifier);
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
}

uint32_t rid_arg(const Invocation& inv) { return args::required(inv, "rid", args::as_u32); }

// `value` may be null; only a missing key is an error.
const json& value_arg(const Invocation& inv) {
  // A missing args object or a missing key goes to fail_missing. A present null passes and is
  // stored as null.
  if (!inv.args.is_object() || !inv.args.contains("value")) args::fail_missing(inv, "value");
  return inv.args.at("value");
}

void store_service(App& app, Invocation& inv, const std::string& command) {
  auto& registry = app.states().get<StoreRegistry>();
  if (command == "load") {
    std::string file = store::store_file_path(store_dir(app), args::str(inv, "path"));
    try {
      // A runtime_error from the read, such as a folder under that name, reaches the page as a
      // CommandError.
      return inv.responder.resolve(registry.load(file));
    } catch (const std::runtime_error& e) {
      throw CommandError{e.what()};
    }
  }
  if (command == "get_store") {
    std::string file = store::store_file_path(store_dir(app), args::str(inv, "path"));
    auto rid = registry.handle_of(file);
    // Answers null when no handle to that file is open, even if its Store is still held in memory.
    return inv.responder.resolve(rid ? json(*rid) : json(nullptr));
  }

  // Every command below needs a handle, so the rid is read before dispatch. An unknown command
  // sent without a rid fails on the missing argument first.
  const uint32_t rid = rid_arg(inv);
  if (command == "set") {
    std::string key = args::str(inv, "key");
    const json& value = value_arg(inv);
    registry.get(rid)->set(key, value);
    return inv.responder.resolve(nullptr);
  }
  if (command == "get") {
    std::string key = args::str(inv, "key");
    auto value = registry.get(rid)->get(key);
    // The pair tells a stored null ([null, true]) apart from a missing key ([null, false]).
    return inv.responder.resolve(value ? json::array({*value, true}) : json::array({nullptr, false}));
  }
  if (command == "has") return inv.responder.resolve(registry.get(rid)->has(args::str(inv, "key")));
  if (command == "delete") return inv.responder.resolve(registry.get(rid)->erase(args::str(inv, "key")));
  if (command == "keys") return inv.responder.resolve(registry.get(rid)->keys());
  if (command == "values") return inv.responder.resolve(registry.get(rid)->values());
  if (command == "entries") return inv.responder.resolve(registry.get(rid)->entries());
  if (command == "length") return inv.responder.resolve(registry.get(rid)->length());
  if (command == "clear" || command == "reset") {
    // No defaults are ever configured, so a reset empties the store like a clear.
    registry.get(rid)->clear();
    return inv.responder.resolve(nullptr);
  }
  if (command == "reload") {
    auto s = registry.get(rid);
    try {
      s->reload();
    } catch (const std::runtime_error& e) {
      throw CommandError{e.what()};
    }
    return inv.responder.resolve(nullptr);
  }
  if (command == "save") {
    // save answers failure text instead of throwing; that text becomes the page's CommandError.
    if (auto failure = registry.get(rid)->save()) throw CommandError{*failure};
    return inv.responder.resolve(nullptr);
  }
  throw CommandError{"plugin:store|" + command + " is not available on this platform"};
}

void resources_service(App& app, Invocation& inv, const std::string& command) {
  if (command != "close") throw CommandError{"plugin:resources|" + command + " is not available on this platform"};
  uint32_t rid = rid_arg(inv);
  // An unknown or already closed id is rejected with the same message that StoreRegistry::get
  // uses.
  if (!app.states().get<StoreRegistry>().close(rid))
    throw CommandError{"resource id " + std::to_string(rid) + " is invalid"};
  inv.responder.resolve(nullptr);
}

}  // namespace

void register_store(App& app) {
  // StateRegistry keeps the first registration of a type, so a second call leaves the first
  // registry in place. Both services look it up by type on every call.
  app.states().manage(std::make_shared<StoreRegistry>());
  app.register_service("store", store_service);
  // Store handles are the only resources the page holds.
  app.register_service("resources", resources_service);
}

}  // namespace vantrel::platform::services
