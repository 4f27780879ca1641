#include "fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "args.hpp"
#include "paths.hpp"
#include "services.hpp"

namespace vantrel::platform::fs {

namespace {

std::deque<std::string> split(const std::string& path) {
  std::deque<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

constexpr int kMaxLinks = 40;

}  // namespace

std::string resolve(const std::string& path, bool follow_last) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return "";
  std::deque<std::string> todo = split(path);
  std::vector<std::string> out;
  int links = 0;
  // Index in `out` of the first component that does not exist; what follows it
  // is taken as written. A ".." that climbs back above it returns to existing
  // folders, so links are checked again from there on (a recursive mkdir would
  // make the missing folder and then follow whatever link comes next).
  size_t missing_at = std::string::npos;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      if (out.size() <= missing_at) missing_at = std::string::npos;
      continue;
    }
    out.push_back(c);
    if (missing_at != std::string::npos) continue;
    const bool last = todo.empty();
    std::string here = join(out);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      missing_at = out.size() - 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode) || (last && !follow_last)) continue;
    if (++links > kMaxLinks) return "";
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = ::readlink(here.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return "";
    std::string target(buf.data(), size_t(n));
    out.pop_back();
    if (!target.empty() && target[0] == '/') out.clear();
    std::deque<std::string> more = split(target);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return join(out);
}

std::vector<std::string> scope_roots(const std::vector<std::string>& patterns) {
  std::vector<std::string> roots;
  for (const auto& pattern : patterns) {
    // Only "<folder>/**" patterns occur in the grant.
    if (pattern.size() < 3 || pattern.compare(pattern.size() - 3, 3, "/**") != 0) continue;
    std::string base = pattern.substr(0, pattern.size() - 3);
    std::string var = base.substr(0, base.find('/'));
    std::string rest = base.substr(var.size());
    std::string folder;
    if (var == "$HOME") folder = paths::home_dir();
    else if (var == "$DOCUMENT") folder = paths::documents_dir();
    else if (var == "$DESKTOP") folder = paths::desktop_dir();
    else if (var == "$DOWNLOAD") folder = paths::download_dir();
    else if (var.empty()) folder = "";
    else continue;
    std::string root = resolve(folder + rest, true);
    if (!root.empty()) roots.push_back(root);
  }
  return roots;
}

namespace {

// What a folder or file is, as far as a change of it matters here.
struct Sig {
  int err = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Sig&) const = default;
};

Sig sig_of(const std::string& path, bool follow, bool with_times) {
  struct stat st {};
  Sig s;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    s.err = errno;
    return s;
  }
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  if (with_times) {
    s.size = st.st_size;
    s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return s;
}

struct RootsCache {
  std::mutex mutex;
  bool filled = false;
  std::vector<std::string> patterns;
  std::string home, config;
  Sig dirs_file;
  std::vector<std::pair<std::string, Sig>> watched;
  std::vector<std::string> roots;
  uint64_t checked_in = 0;  // the page message whose calls were last checked
};

std::vector<std::pair<std::string, Sig>> watch_list(const std::vector<std::string>& patterns,
                                                    const std::vector<std::string>& roots) {
  std::vector<std::pair<std::string, Sig>> out;
  for (const auto& pattern : patterns) {
    std::string folder = pattern.substr(0, pattern.size() >= 3 ? pattern.size() - 3 : 0);
    for (auto [var, value] : {std::pair<std::string, std::string>{"$HOME", paths::home_dir()},
                              {"$DOCUMENT", paths::documents_dir()},
                              {"$DESKTOP", paths::desktop_dir()},
                              {"$DOWNLOAD", paths::download_dir()}})
      if (folder.rfind(var, 0) == 0) folder = value + folder.substr(var.size());
    if (!folder.empty() && folder[0] == '/') out.emplace_back(folder, sig_of(folder, false, false));
  }
  for (const auto& root : roots) out.emplace_back(root, sig_of(root, true, false));
  return out;
}

}  // namespace

std::vector<std::string> current_scope_roots(const std::vector<std::string>& patterns, uint64_t message) {
  static RootsCache cache;
  const std::string home = paths::home_dir();
  const std::string config = paths::config_dir();
  {
    std::lock_guard lock(cache.mutex);
    if (message != 0 && cache.filled && cache.checked_in == message && cache.patterns == patterns &&
        cache.home == home && cache.config == config)
      return cache.roots;
  }
  const Sig dirs_file = sig_of(config + "/user-dirs.dirs", true, true);
  std::lock_guard lock(cache.mutex);
  cache.checked_in = message;
  bool same = cache.filled && cache.patterns == patterns && cache.home == home && cache.config == config &&
              cache.dirs_file == dirs_file;
  for (size_t i = 0; same && i < cache.watched.size(); ++i) {
    const auto& [path, was] = cache.watched[i];
    same = sig_of(path, i >= cache.watched.size() - cache.roots.size(), false) == was;
  }
  if (same) return cache.roots;
  cache.roots = scope_roots(patterns);
  cache.watched = watch_list(patterns, cache.roots);
  cache.patterns = patterns;
  cache.home = home;
  cache.config = config;
  cache.dirs_file = dirs_file;
  cache.filled = true;
  return cache.roots;
}

std::string checked_path(const std::vector<std::string>& roots, const std::string& path, bool follow_last) {
  std::string resolved = resolve(path, follow_last);
  if (!resolved.empty())
    for (const auto& root : roots)
      if (inside(resolved, root)) return resolved;
  throw CommandError{"forbidden path: " + path};
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence becomes one U+FFFD.
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++k;
    }
    if (k == len) {
      out.append(s.data() + i, len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

}  // namespace vantrel::platform::fs

namespace vantrel::platform::services {

namespace {

std::string os_error(const std::string& what, const std::string& path, int err) {
  return "failed to " + what + " " + path + ": " + std::strerror(err);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file only: a FIFO or device would hang or misbehave the UI thread.
int open_regular(const std::string& resolved, int flags, const std::string& what, const std::string& shown) {
  int fd = ::open(resolved.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) throw CommandError{os_error(what, shown, errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    throw CommandError{os_error(what, shown, err) + (err == EINVAL ? " (not a regular file)" : "")};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool valid_utf8(std::string_view s) { return fs::utf8_lossy(s) == s; }

// The regular file a read names, opened after the kernel has walked its
// path once: an O_PATH descriptor opens nothing (a device outside the scope
// is never touched), and the place the walk reached is what the scope is
// checked against, so a folder swapped for a link in between changes
// nothing. Answers -1 where this does not apply (a missing path, an odd
// file, no /proc): the walk of `checked_path` then decides, with its errors.
int open_checked_regular(const std::vector<std::string>& roots, const std::string& given, off_t& size) {
  if (given.empty() || given[0] != '/' || given.find('\0') != std::string::npos) return -1;
  Fd at{::open(given.c_str(), O_PATH | O_CLOEXEC)};
  if (at.fd < 0) return -1;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", at.fd);
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(proc, buf, sizeof buf);
  if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/') return -1;
  const std::string_view real(buf, size_t(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (real.size() >= kDeleted.size() && real.substr(real.size() - kDeleted.size()) == kDeleted) return -1;
  const std::string where(real);
  if (std::none_of(roots.begin(), roots.end(), [&](const std::string& root) { return fs::inside(where, root); }))
    throw CommandError{"forbidden path: " + given};
  struct stat st {};
  if (::fstat(at.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The same file again, now for reading; it cannot have become a FIFO.
  const int fd = ::open(proc, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) size = st.st_size;
  return fd;
}

// With `max_bytes` a larger file is refused before any of it is read (and
// one that grows past it while being read), so a huge log never reaches the page.
// `opened` is a descriptor of the regular file already checked, or -1.
std::string read_text(const std::string& resolved, const std::string& shown,
                      std::optional<int64_t> max_bytes = std::nullopt, bool strict = false, int opened = -1,
                      off_t opened_size = 0) {
  Fd f{opened >= 0 ? opened : open_regular(resolved, O_RDONLY, "read", shown)};
  auto too_large = [&] {
    return CommandError{"failed to read " + shown + ": larger than " + std::to_string(*max_bytes) + " bytes"};
  };
  if (max_bytes) {
    struct stat st {};
    st.st_size = opened_size;
    if ((opened >= 0 || ::fstat(f.fd, &st) == 0) && st.st_size > *max_bytes) throw too_large();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    if (max_bytes && int64_t(out.size()) > *max_bytes) throw too_large();
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError{os_error("read", shown, errno)};
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  // A strict read refuses what would come back with replacement characters,
  // so a rewrite never destroys bytes that are not UTF-8.
  if (strict && !valid_utf8(out)) throw CommandError{"failed to read " + shown + ": not valid UTF-8 text"};
  return fs::utf8_lossy(out);
}

void write_all(int fd, const std::string& contents, const std::string& shown) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError{os_error("write", shown, errno)};
    }
    done += size_t(n);
  }
}

void write_in_place(const std::string& resolved, const std::string& shown, const std::string& contents) {
  Fd f{open_regular(resolved, O_WRONLY | O_CREAT | O_TRUNC, "write", shown)};
  write_all(f.fd, contents, shown);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) throw CommandError{os_error("write", shown, errno)};
}

// The new text goes to a file beside the target that then replaces it, so a
// full disk, a crash or a kill part-way leaves the old text whole. A file
// with other hard links is written in place (a rename would split it from
// them), as is one in a folder where nothing new may be made.
void write_text(const std::string& resolved, const std::string& shown, const std::string& contents,
                bool create_new = false) {
  if (create_new) {
    int fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw CommandError{errno == EEXIST ? std::string("already exists") : os_error("write", shown, errno)};
    ::close(fd);
  }
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    if (errno != ENOENT) throw CommandError{os_error("write", shown, errno)};
    return write_in_place(resolved, shown, contents);  // nothing there to lose
  }
  if (S_ISDIR(st.st_mode)) throw CommandError{os_error("write", shown, EISDIR)};
  if (!S_ISREG(st.st_mode)) throw CommandError{os_error("write", shown, EINVAL) + " (not a regular file)"};
  if (st.st_nlink > 1) return write_in_place(resolved, shown, contents);
  // Only a writable file is replaced, as an in-place write would have it.
  if (::access(resolved.c_str(), W_OK) != 0) throw CommandError{os_error("write", shown, errno)};

  const size_t slash = resolved.rfind('/');
  std::string temp = resolved.substr(0, slash + 1) + "." + resolved.substr(slash + 1) + ".vantrel-XXXXXX";
  Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == EACCES || errno == EPERM) return write_in_place(resolved, shown, contents);
    throw CommandError{os_error("write", shown, errno)};
  }
  try {
    if (::fchmod(f.fd, st.st_mode & 07777) != 0) throw CommandError{os_error("write", shown, errno)};
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(f.fd, st.st_uid, st.st_gid);
    write_all(f.fd, contents, shown);
    if (::fsync(f.fd) != 0) throw CommandError{os_error("write", shown, errno)};
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw CommandError{os_error("write", shown, errno)};
    if (::rename(temp.c_str(), resolved.c_str()) != 0) throw CommandError{os_error("write", shown, errno)};
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

json read_dir(const std::string& resolved, const std::string& shown) {
  DIR* d = ::opendir(resolved.c_str());
  if (!d) throw CommandError{os_error("read folder", shown, errno)};
  std::vector<json> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    bool ok = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link = ok && S_ISLNK(st.st_mode);
    // A link is listed as what it leads to (a broken one as neither), and
    // flagged, so walkers can choose not to descend and loops stay finite.
    if (link) ok = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0;
    entries.push_back(json{{"name", fs::utf8_lossy(name)},
                           {"isDirectory", ok && S_ISDIR(st.st_mode)},
                           {"isFile", ok && S_ISREG(st.st_mode)},
                           {"isSymlink", link}});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  return json(entries);
}

bool recursive_arg(const Invocation& inv) {
  return args::optional(inv, "recursive", args::as_bool).value_or(false);
}

void fs_service(App& app, Invocation& inv, const std::string& command) {
  const auto roots = fs::current_scope_roots(app.context().grant.fs_scope, inv.message);
  auto scoped = [&](const std::string& key, bool follow_last) {
    std::string given = args::str(inv, key);
    return std::make_pair(given, fs::checked_path(roots, given, follow_last));
  };

  if (command == "read_text_file") {
    const std::string given = args::str(inv, "path");
    off_t size = 0;
    Fd opened{open_checked_regular(roots, given, size)};
    const std::string p = opened.fd >= 0 ? std::string() : fs::checked_path(roots, given, true);
    auto max_bytes = args::optional(inv, "maxBytes", args::as_i64);
    bool strict = args::optional(inv, "strict", args::as_bool).value_or(false);
    const int fd = opened.fd;
    opened.fd = -1;
    return inv.responder.resolve(read_text(p, given, max_bytes, strict, fd, size));
  }
  if (command == "write_text_file") {
    auto [shown, p] = scoped("path", true);
    std::string contents = args::str(inv, "contents");
    bool create_new = args::optional(inv, "createNew", args::as_bool).value_or(false);
    write_text(p, shown, contents, create_new);
    return inv.responder.resolve(nullptr);
  }
  if (command == "read_dir") {
    auto [shown, p] = scoped("path", true);
    return inv.responder.resolve(read_dir(p, shown));
  }
  if (command == "exists") {
    auto [shown, p] = scoped("path", true);
    struct stat st {};
    return inv.responder.resolve(::stat(p.c_str(), &st) == 0);
  }
  if (command == "mkdir") {
    auto [shown, p] = scoped("path", true);
    bool recursive = recursive_arg(inv);
    if (recursive) {
      std::error_code ec;
      std::filesystem::create_directories(p, ec);
      if (ec) throw CommandError{"failed to create folder " + shown + ": " + ec.message()};
    } else if (::mkdir(p.c_str(), 0777) != 0) {
      throw CommandError{os_error("create folder", shown, errno)};
    }
    return inv.responder.resolve(nullptr);
  }
  if (command == "remove") {
    auto [shown, p] = scoped("path", false);
    bool recursive = recursive_arg(inv);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw CommandError{os_error("remove", shown, errno)};
    if (recursive && S_ISDIR(st.st_mode)) {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);  // never follows links
      if (ec) throw CommandError{"failed to remove " + shown + ": " + ec.message()};
    } else if ((S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0) {
      throw CommandError{os_error("remove", shown, errno)};
    }
    return inv.responder.resolve(nullptr);
  }
  if (command == "rename") {
    auto [old_shown, from] = scoped("oldPath", false);
    auto [new_shown, to] = scoped("newPath", false);
    if (args::optional(inv, "noReplace", args::as_bool).value_or(false)) {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return inv.responder.resolve(nullptr);
      if (errno == EEXIST) throw CommandError{"already exists"};
      if (errno != EINVAL && errno != ENOSYS)
        throw CommandError{"failed to rename " + old_shown + " to " + new_shown + ": " + std::strerror(errno)};
      // A file system without the flag: refuse an existing target, then rename.
      struct stat st {};
      if (::lstat(to.c_str(), &st) == 0) throw CommandError{"already exists"};
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
      throw CommandError{"failed to rename " + old_shown + " to " + new_shown + ": " + std::strerror(errno)};
    return inv.responder.resolve(nullptr);
  }
  throw CommandError{"plugin:fs|" + command + " is not available on this platform"};
}

}  // namespace

void register_fs(App& app) { app.register_service("fs", fs_service); }

}  // namespace vantrel::platform::services
