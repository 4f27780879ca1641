#include "fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include <utility>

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

namespace {

// Length of the valid UTF-8 sequence at `i`, else 0; `broken` gets the
// length of the longest prefix that could have begun one (at least 1).
size_t utf8_at(std::string_view s, size_t i, size_t& broken) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  broken = 1;
  if (c < 0x80) return 1;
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
  if (len == 0) return 0;
  size_t k = 1;
  while (k < len && i + k < s.size()) {
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++k;
  }
  broken = k;
  return k == len ? len : 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t broken = 1;
    if (const size_t len = utf8_at(s, i, broken)) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      // The longest valid prefix of a broken sequence becomes one U+FFFD.
      out += "\xEF\xBF\xBD";
      i += broken;
    }
  }
  return out;
}

std::string name_for_page(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t broken = 1;
    const size_t len = s[i] == '\0' ? 0 : utf8_at(s, i, broken);
    if (len) {
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    // One byte at a time: what follows a stray lead byte is judged afresh.
    const auto b = static_cast<unsigned char>(s[i++]);
    out += '\0';
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

std::optional<std::string> name_from_page(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += char(h * 16 + l);
    i += 2;
  }
  // One text per name: an escape of a byte that is valid where it stands
  // would be a second text for a name that already has one.
  if (name_for_page(out) != text) return std::nullopt;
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
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A folder on a checked path became a link (or the entry acted on became one)
// after the check: the path is resolved and checked again.
struct Raced {};

constexpr int kRaceRetries = 8;

std::atomic<bool> no_openat2{false};

// Opens an absolute path that has no links and no "." or ".." in it (as
// `resolve` answers it) without following a link anywhere on the way: a
// folder that was swapped for a link after the path was checked makes the
// open fail with ELOOP in place of leading elsewhere. The kernel's own walk
// where it has one; else step by step, each folder opened as itself.
int open_no_links(const std::string& path, int flags) {
  flags |= O_CLOEXEC;
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how {};
    how.flags = uint64_t(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd >= 0) return fd;
    // Absent from the kernel, or refused by a sandbox: walk it ourselves.
    if (errno == ENOSYS) no_openat2 = true;
    else if (errno != EPERM && errno != E2BIG) return -1;
  }
  Fd at{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (at.fd < 0) return -1;
  size_t i = 1;
  for (;;) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) return ::openat(at.fd, ".", flags);  // "/" itself
    size_t j = path.find('/', i);
    const bool last = j == std::string::npos || path.find_first_not_of('/', j) == std::string::npos;
    if (j == std::string::npos) j = path.size();
    const std::string name = path.substr(i, j - i);
    i = j;
    if (last && !(flags & O_PATH)) {
      // O_NOFOLLOW refuses a link; with O_DIRECTORY the kernel says ENOTDIR for it.
      const int fd = ::openat(at.fd, name.c_str(), flags | O_NOFOLLOW);
      if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        const int err = errno;
        struct stat st {};
        errno = ::fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : err;
      }
      return fd;
    }
    // With O_PATH and O_NOFOLLOW a link opens as itself, and is refused here.
    Fd next{::openat(at.fd, name.c_str(), last ? (flags & ~O_DIRECTORY) | O_NOFOLLOW : O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0) return -1;
    struct stat st {};
    if (::fstat(next.fd, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) return errno = ELOOP, -1;
    if ((!last || (flags & O_DIRECTORY)) && !S_ISDIR(st.st_mode)) return errno = ENOTDIR, -1;
    if (last) return next.release();
    at = std::move(next);
  }
}

// Where an operation acts: the folder holding the entry, opened without
// links, and the entry's name in it. Every act goes through the descriptor,
// so the checked path is the one acted on, whatever is renamed meanwhile.
struct Place {
  Fd dir;
  std::string name;
};

Place open_place(const std::string& resolved, const std::string& what, const std::string& shown) {
  const size_t slash = resolved.rfind('/');
  Place at;
  at.name = resolved.substr(slash + 1);
  at.dir.fd = open_no_links(slash == 0 ? "/" : resolved.substr(0, slash), O_PATH | O_DIRECTORY);
  if (at.dir.fd < 0) {
    if (errno == ELOOP) throw Raced{};
    throw CommandError{os_error(what, shown, errno)};
  }
  if (at.name.empty()) at.name = ".";
  return at;
}

// The checked path; the refusal names the path as the page wrote it.
std::string checked_or_shown(const std::vector<std::string>& roots, const std::string& given, bool follow_last,
                             const std::string& shown) {
  try {
    return fs::checked_path(roots, given, follow_last);
  } catch (const CommandError&) {
    throw CommandError{"forbidden path: " + shown};
  }
}

// Runs `act` on the checked, resolved path; a path changed under it is
// checked again, and one that keeps changing is refused.
template <class Act>
void with_checked(const std::vector<std::string>& roots, const std::string& given, bool follow_last, Act act,
                  const std::string& shown) {
  for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
    const std::string p = checked_or_shown(roots, given, follow_last, shown);
    try {
      return act(p);
    } catch (const Raced&) {
    }
  }
  throw CommandError{"forbidden path: " + shown};
}

// A path from the page, as the bytes it stands for (see `name_for_page`).
std::string page_path(const Invocation& inv, const std::string& key) {
  const std::string text = args::str(inv, key);
  std::optional<std::string> bytes = fs::name_from_page(text);
  if (!bytes) throw CommandError{"forbidden path: " + text};
  return std::move(*bytes);
}

// Opens a regular file only: a FIFO or device would hang or misbehave the UI thread.
int open_regular(const std::string& resolved, int flags, const std::string& what, const std::string& shown) {
  int fd = open_no_links(resolved, flags | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) throw Raced{};
    throw CommandError{os_error(what, shown, errno)};
  }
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
int open_checked_regular(const std::vector<std::string>& roots, const std::string& given, off_t& size,
                         const std::string& shown) {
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
    throw CommandError{"forbidden path: " + shown};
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

void write_all(int fd, const std::string& contents, const std::string& shown, off_t at = -1) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = at < 0 ? ::write(fd, contents.data() + done, contents.size() - done)
                       : ::pwrite(fd, contents.data() + done, contents.size() - done, at + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError{os_error("write", shown, errno)};
    }
    done += size_t(n);
  }
}

// The file's own descriptor, written over in place. The new length is taken
// from the disk before a byte changes, so a full disk (or the file size
// limit) fails the save with the old text whole; only then is it written
// and cut to its length.
void write_in_place(Fd f, off_t old_size, const std::string& shown, const std::string& contents) {
  const off_t length = off_t(contents.size());
  if (length > 0 && ::fallocate(f.fd, 0, 0, length) != 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == ENOSYS) {
      // No reservation here: the part past the old end is written first, so
      // a failure costs nothing but that part, which is cut off again.
      err = 0;
      if (length > old_size) {
        try {
          write_all(f.fd, contents.substr(size_t(old_size)), shown, old_size);
        } catch (...) {
          err = errno;
        }
      }
    }
    if (err != 0) {
      struct stat st {};
      if (::fstat(f.fd, &st) == 0 && st.st_size != old_size) (void)!::ftruncate(f.fd, old_size);
      throw CommandError{os_error("write", shown, err)};
    }
  }
  write_all(f.fd, contents, shown, 0);
  if (::ftruncate(f.fd, length) != 0) throw CommandError{os_error("write", shown, errno)};
  if (::fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) throw CommandError{os_error("write", shown, errno)};
  if (::close(f.release()) != 0) throw CommandError{os_error("write", shown, errno)};
}

// A new file beside `name` in the folder, with a name nothing else uses.
// Answers -1 with errno when none can be made.
int make_temp(const Place& at, mode_t mode, std::string& temp) {
  for (int tries = 0; tries < 16; ++tries) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(::getpid()) * 2654435761u + uint64_t(tries);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06llx", static_cast<unsigned long long>(r & 0xffffff));
    temp = "." + at.name + ".vantrel-" + suffix;
    const int fd = ::openat(at.dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return errno = EEXIST, -1;
}

// A name that was free when checked and is taken now.
[[noreturn]] void taken(bool create_new) {
  if (create_new) throw CommandError{"already exists"};
  throw Raced{};  // checked again, now as the existing file it is
}

// A new file is written whole beside its place and only then given its
// name, which it takes only while the name is free: a save that fails
// leaves nothing, and a file made meanwhile is never replaced by it.
void write_new(const Place& at, const std::string& shown, const std::string& contents, bool create_new) {
  std::string temp;
  Fd f{make_temp(at, 0666, temp)};
  if (f.fd < 0) {
    if (errno != ENAMETOOLONG) throw CommandError{os_error("write", shown, errno)};
    // No room for a longer name: made under its own, and removed again when the write fails.
    f.fd = ::openat(at.dir.fd, at.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0) {
      if (errno == EEXIST) taken(create_new);
      throw CommandError{os_error("write", shown, errno)};
    }
    try {
      write_all(f.fd, contents, shown);
      if (::close(f.release()) != 0) throw CommandError{os_error("write", shown, errno)};
    } catch (...) {
      ::unlinkat(at.dir.fd, at.name.c_str(), 0);
      throw;
    }
    return;
  }
  try {
    write_all(f.fd, contents, shown);
    if (::fsync(f.fd) != 0 && errno != EINVAL) throw CommandError{os_error("write", shown, errno)};
    if (::close(f.release()) != 0) throw CommandError{os_error("write", shown, errno)};
    if (::renameat2(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) taken(create_new);
      if (errno != EINVAL && errno != ENOSYS) throw CommandError{os_error("write", shown, errno)};
      // A file system without the flag: a hard link takes only a free name.
      if (::linkat(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str(), 0) == 0) {
        ::unlinkat(at.dir.fd, temp.c_str(), 0);
        return;
      }
      if (errno == EEXIST) taken(create_new);
      struct stat st {};
      if (::fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        taken(create_new);
      if (::renameat(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str()) != 0)
        throw CommandError{os_error("write", shown, errno)};
    }
  } catch (...) {
    ::unlinkat(at.dir.fd, temp.c_str(), 0);
    throw;
  }
}

// The new text goes to a file beside the target that then replaces it, so a
// full disk, a crash or a kill part-way leaves the old text whole. A file
// with other hard links is written in place (a rename would split it from
// them), as is one in a folder where nothing new may be made.
void write_text(const Place& at, const std::string& shown, const std::string& contents, bool create_new) {
  struct stat st {};
  if (::fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw CommandError{os_error("write", shown, errno)};
    return write_new(at, shown, contents, create_new);
  }
  if (S_ISLNK(st.st_mode)) throw Raced{};  // the check followed it; it was put here since
  if (create_new) throw CommandError{"already exists"};
  if (S_ISDIR(st.st_mode)) throw CommandError{os_error("write", shown, EISDIR)};
  if (!S_ISREG(st.st_mode)) throw CommandError{os_error("write", shown, EINVAL) + " (not a regular file)"};
  // Opened for writing (nothing is changed yet): only a file this user may
  // write is saved, in place or replaced.
  Fd f{::openat(at.dir.fd, at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ELOOP) throw Raced{};
    throw CommandError{os_error("write", shown, errno)};
  }
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw CommandError{os_error("write", shown, EINVAL) + " (not a regular file)"};
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  if (st.st_nlink > 1) return write_in_place(std::move(f), st.st_size, shown, contents);

  std::string temp;
  Fd t{make_temp(at, 0600, temp)};
  if (t.fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)
      return write_in_place(std::move(f), st.st_size, shown, contents);
    throw CommandError{os_error("write", shown, errno)};
  }
  f = Fd{};
  try {
    if (::fchmod(t.fd, st.st_mode & 07777) != 0) throw CommandError{os_error("write", shown, errno)};
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(t.fd, st.st_uid, st.st_gid);
    write_all(t.fd, contents, shown);
    if (::fsync(t.fd) != 0) throw CommandError{os_error("write", shown, errno)};
    if (::close(t.release()) != 0) throw CommandError{os_error("write", shown, errno)};
    if (::renameat(at.dir.fd, temp.c_str(), at.dir.fd, at.name.c_str()) != 0)
      throw CommandError{os_error("write", shown, errno)};
  } catch (...) {
    ::unlinkat(at.dir.fd, temp.c_str(), 0);
    throw;
  }
}

json read_dir(const std::string& resolved, const std::string& shown) {
  const int fd = open_no_links(resolved, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ELOOP) throw Raced{};
    throw CommandError{os_error("read folder", shown, errno)};
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    throw CommandError{os_error("read folder", shown, err)};
  }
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
    entries.push_back(json{{"name", fs::name_for_page(name)},
                           {"isDirectory", ok && S_ISDIR(st.st_mode)},
                           {"isFile", ok && S_ISREG(st.st_mode)},
                           {"isSymlink", link}});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  return json(entries);
}

// Creates every missing folder of `resolved`, one at a time from the top,
// each made and entered through its parent's descriptor, never through a link.
void make_folders(const std::string& resolved, const std::string& shown) {
  auto fail = [&](int err) { return CommandError{"failed to create folder " + shown + ": " + std::strerror(err)}; };
  Fd at{open_no_links("/", O_PATH | O_DIRECTORY)};
  if (at.fd < 0) throw fail(errno);
  size_t i = 0;
  while (i < resolved.size()) {
    while (i < resolved.size() && resolved[i] == '/') ++i;
    if (i >= resolved.size()) break;
    size_t j = std::min(resolved.find('/', i), resolved.size());
    const std::string name = resolved.substr(i, j - i);
    i = j;
    Fd next{::openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0 && errno == ENOENT) {
      if (::mkdirat(at.fd, name.c_str(), 0777) != 0 && errno != EEXIST) throw fail(errno);
      next.fd = ::openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next.fd < 0) throw fail(errno);
    struct stat st {};
    if (::fstat(next.fd, &st) != 0) throw fail(errno);
    if (S_ISLNK(st.st_mode)) throw Raced{};
    if (!S_ISDIR(st.st_mode)) throw fail(ENOTDIR);
    at = std::move(next);
  }
}

// Removes the folder `name` in `parent` and everything in it, entering each
// folder through its parent's descriptor and never through a link: a link
// is removed as itself.
void remove_tree(int parent, const std::string& name, const std::string& shown) {
  auto fail = [&](int err) { return CommandError{"failed to remove " + shown + ": " + std::strerror(err)}; };
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    if (errno != ELOOP && errno != ENOTDIR) throw fail(errno);
    // Not a folder (any more): removed as what it is now.
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) throw fail(errno);
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    throw fail(err);
  }
  try {
    while (dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        throw fail(errno);
      }
      if (S_ISDIR(st.st_mode)) {
        remove_tree(fd, entry, shown);
      } else if (::unlinkat(fd, e->d_name, 0) != 0) {
        if (errno == EISDIR) remove_tree(fd, entry, shown);
        else if (errno != ENOENT) throw fail(errno);
      }
    }
  } catch (...) {
    ::closedir(d);
    throw;
  }
  ::closedir(d);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw fail(errno);
}

bool recursive_arg(const Invocation& inv) {
  return args::optional(inv, "recursive", args::as_bool).value_or(false);
}

void fs_service(App& app, Invocation& inv, const std::string& command) {
  const auto roots = fs::current_scope_roots(app.context().grant.fs_scope, inv.message);

  if (command == "read_text_file") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    auto max_bytes = args::optional(inv, "maxBytes", args::as_i64);
    bool strict = args::optional(inv, "strict", args::as_bool).value_or(false);
    off_t size = 0;
    Fd opened{open_checked_regular(roots, given, size, shown)};
    std::string text;
    if (opened.fd >= 0) {
      text = read_text(std::string(), shown, max_bytes, strict, opened.release(), size);
    } else {
      with_checked(
          roots, given, true, [&](const std::string& p) { text = read_text(p, shown, max_bytes, strict); }, shown);
    }
    return inv.responder.resolve(std::move(text));
  }
  if (command == "write_text_file") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    std::string contents = args::str(inv, "contents");
    bool create_new = args::optional(inv, "createNew", args::as_bool).value_or(false);
    with_checked(
        roots, given, true,
        [&](const std::string& p) { write_text(open_place(p, "write", shown), shown, contents, create_new); }, shown);
    return inv.responder.resolve(nullptr);
  }
  if (command == "read_dir") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    json listing;
    with_checked(roots, given, true, [&](const std::string& p) { listing = read_dir(p, shown); }, shown);
    return inv.responder.resolve(std::move(listing));
  }
  if (command == "exists") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    bool found = false;
    with_checked(
        roots, given, true,
        [&](const std::string& p) {
          Fd f{open_no_links(p, O_PATH)};
          if (f.fd < 0 && errno == ELOOP) throw Raced{};
          found = f.fd >= 0;
        },
        shown);
    return inv.responder.resolve(found);
  }
  if (command == "mkdir") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    bool recursive = recursive_arg(inv);
    with_checked(
        roots, given, true,
        [&](const std::string& p) {
          if (recursive) return make_folders(p, shown);
          Place at = open_place(p, "create folder", shown);
          if (::mkdirat(at.dir.fd, at.name.c_str(), 0777) != 0)
            throw CommandError{os_error("create folder", shown, errno)};
        },
        shown);
    return inv.responder.resolve(nullptr);
  }
  if (command == "remove") {
    const std::string shown = args::str(inv, "path");
    const std::string given = page_path(inv, "path");
    bool recursive = recursive_arg(inv);
    with_checked(
        roots, given, false,
        [&](const std::string& p) {
          Place at = open_place(p, "remove", shown);
          struct stat st {};
          if (::fstatat(at.dir.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw CommandError{os_error("remove", shown, errno)};
          if (recursive && S_ISDIR(st.st_mode)) return remove_tree(at.dir.fd, at.name, shown);
          if (::unlinkat(at.dir.fd, at.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
            throw CommandError{os_error("remove", shown, errno)};
        },
        shown);
    return inv.responder.resolve(nullptr);
  }
  if (command == "rename") {
    const std::string old_shown = args::str(inv, "oldPath");
    const std::string new_shown = args::str(inv, "newPath");
    const std::string old_given = page_path(inv, "oldPath");
    const std::string new_given = page_path(inv, "newPath");
    const bool no_replace = args::optional(inv, "noReplace", args::as_bool).value_or(false);
    auto fail = [&](int err) {
      return CommandError{"failed to rename " + old_shown + " to " + new_shown + ": " + std::strerror(err)};
    };
    for (int attempt = 0;; ++attempt) {
      // Both paths are checked before either is opened, as before.
      const std::string from_p = checked_or_shown(roots, old_given, false, old_shown);
      const std::string to_p = checked_or_shown(roots, new_given, false, new_shown);
      try {
        Place from = open_place(from_p, "rename", old_shown);
        Place to = open_place(to_p, "rename", new_shown);
        const int f = from.dir.fd, t = to.dir.fd;
        const char *fn = from.name.c_str(), *tn = to.name.c_str();
        if (no_replace) {
          if (::renameat2(f, fn, t, tn, RENAME_NOREPLACE) == 0) break;
          if (errno == EEXIST) throw CommandError{"already exists"};
          if (errno != EINVAL && errno != ENOSYS) throw fail(errno);
          // A file system without the flag: refuse an existing target, then rename.
          struct stat st {};
          if (::fstatat(t, tn, &st, AT_SYMLINK_NOFOLLOW) == 0) throw CommandError{"already exists"};
        }
        if (::renameat(f, fn, t, tn) != 0) throw fail(errno);
        break;
      } catch (const Raced&) {
        if (attempt + 1 >= kRaceRetries) throw CommandError{"forbidden path: " + old_shown};
      }
    }
    return inv.responder.resolve(nullptr);
  }
  throw CommandError{"plugin:fs|" + command + " is not available on this platform"};
}

}  // namespace

void register_fs(App& app) { app.register_service("fs", fs_service); }

}  // namespace vantrel::platform::services
