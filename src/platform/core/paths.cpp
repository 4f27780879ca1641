#include "paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "log.hpp"

namespace vantrel::platform::paths {

namespace {
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

void mkdir_p(const std::string& path, mode_t mode) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
      throw std::runtime_error("failed to create folder " + cur + ": " + std::strerror(errno));
    i = j + 1;
  }
}
}  // namespace

std::string home_dir() {
  std::string h = env_or_empty("HOME");
  if (absolute(h)) return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/";
}

static std::string xdg(const char* var, const char* rel) {
  std::string v = env_or_empty(var);
  if (absolute(v)) return v;
  return home_dir() + "/" + rel;
}

std::string config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::string cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::string data_dir(const std::string& identifier) { return xdg("XDG_DATA_HOME", ".local/share") + "/" + identifier; }

std::string ensure_data_dir(const std::string& identifier) {
  std::string dir = data_dir(identifier);
  mkdir_p(dir, 0700);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

namespace {

std::string temp_base() {
  std::string t = env_or_empty("TMPDIR");
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return absolute(t) ? t : "/tmp";
}

// A real folder (not a link) of this user, made private if it was not.
bool own_folder(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::mutex fallback_mutex;
std::map<std::string, std::string> fallback_for;  // refused folder -> the run's own one
std::map<std::string, std::string> said_unsafe;   // own folder -> the bases refused, said once a run

// Another account made the usual folder first (with no runtime folder of
// ours it lies in the shared temporary folder). We go on in a folder of a
// random name of our own, recorded in the data folder so that a later start
// finds the same one (the single-instance socket is there). `base` is a
// folder no other account can rename things in (see `unsafe_base`).
std::string fallback_dir(const std::string& refused, const std::string& base, const std::string& identifier) {
  std::lock_guard lock(fallback_mutex);
  auto known = fallback_for.find(refused);
  if (known != fallback_for.end() && own_folder(known->second)) return known->second;

  const std::string record = ensure_data_dir(identifier) + "/private-folder";
  const int fd = ::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("failed to open " + record + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Two starts at once settle on one folder.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string recorded;
  char buf[4096];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, off_t(recorded.size()))) > 0;) recorded.append(buf, size_t(n));
  while (!recorded.empty() && recorded.back() == '\n') recorded.pop_back();

  std::string dir;
  bool made = false;
  // A record made under another base (TMPDIR changed since) is not trusted.
  if (absolute(recorded) && recorded.find('\0') == std::string::npos && recorded.rfind(base + "/", 0) == 0 &&
      recorded.find('/', base.size() + 1) == std::string::npos && own_folder(recorded)) {
    dir = recorded;
  } else {
    std::string pattern = base + "/" + identifier + "-" + std::to_string(getuid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("failed to create a private folder in " + base + ": " + std::strerror(errno));
    dir = pattern;
    made = true;
    const std::string line = dir + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != ssize_t(line.size()))
      log_line("could not record the private folder " + dir + " in " + record + ": " + std::strerror(errno));
  }
  fallback_for[refused] = dir;
  log_line("the private folder " + refused + " belongs to someone else; hooks and the assistant use " + dir +
           (made ? " (made for this start)" : ""));
  return dir;
}

// The private folder when no temporary base will do: under the user's own
// cache folder, which nobody else can reach into.
std::string own_cache_dir(const std::string& identifier) {
  const std::string dir = cache_dir() + "/" + identifier;
  mkdir_p(dir, 0700);
  if (!own_folder(dir)) throw std::runtime_error("the folder " + dir + " is not a private folder of this user");
  return dir;
}

}  // namespace

BaseCheck check_base(const std::string& base) {
  BaseCheck out;
  if (!absolute(base)) {
    out.why = "it is not an absolute path";
    return out;
  }
  // The links on the way are followed once, here: a link in a shared folder
  // can be replaced by whoever made it, so what is used is where it led.
  char* real = ::realpath(base.c_str(), nullptr);
  if (!real) {
    out.why = std::string("it cannot be reached: ") + std::strerror(errno);
    return out;
  }
  std::string resolved = real;
  std::free(real);
  // Every folder on the way: one that another account owns, or may write in
  // without the sticky bit, lets that account rename what lies below it and
  // put its own in its place, between our write and a reader's open.
  const uid_t me = getuid();
  size_t end = 0;
  do {
    end = resolved.find('/', end + 1);
    const std::string part = end == std::string::npos ? resolved : resolved.substr(0, end == 0 ? 1 : end);
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) out.why = part + " cannot be reached: " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode)) out.why = part + " is not a folder";
    else if (st.st_uid != 0 && st.st_uid != me) out.why = part + " belongs to another account";
    else if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX))
      out.why = part + " can be written by other accounts and is not sticky";
    if (!out.why.empty()) return out;
  } while (end != std::string::npos);
  out.resolved = resolved;
  return out;
}

std::string private_temp_dir(const std::string& identifier) {
  std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
  struct stat st {};
  std::string base;
  std::string refused;
  if (absolute(runtime) && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
    BaseCheck c = check_base(runtime);
    if (c.resolved.empty()) refused = runtime + " (" + c.why + ")";
    base = c.resolved;
  }
  std::string dir;
  if (!base.empty()) {
    dir = base + "/" + identifier;
  } else {
    const std::string tmp = temp_base();
    BaseCheck c = check_base(tmp);
    base = c.resolved;
    if (base.empty()) {
      if (!refused.empty()) refused += " nor ";
      refused += tmp + " (" + c.why + ")";
      const std::string own = own_cache_dir(identifier);
      std::lock_guard lock(fallback_mutex);
      std::string& said = said_unsafe[own];
      if (said != refused) {
        said = refused;
        log_line("the temporary folder " + refused + " is not safe for private files; hooks and the assistant use " +
                 own);
      }
      return own;
    }
    dir = base + "/" + identifier + "-" + std::to_string(getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("failed to create folder " + dir + ": " + std::strerror(errno));
  // Someone else may have planted the folder (or a link in its place): it
  // must be ours, a real folder, private; else the run takes one of its own.
  if (own_folder(dir)) return dir;
  return fallback_dir(dir, base, identifier);
}

std::string user_dir(const std::string& xdg_name, const std::string& fallback) {
  // ~/.config/user-dirs.dirs holds lines like XDG_DOCUMENTS_DIR="$HOME/Documents".
  std::ifstream in(config_dir() + "/user-dirs.dirs");
  std::string line;
  const std::string home = home_dir();
  while (std::getline(in, line)) {
    std::string key = "XDG_" + xdg_name + "_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (absolute(v)) return v;
  }
  return home + "/" + fallback;
}

std::string documents_dir() { return user_dir("DOCUMENTS", "Documents"); }
std::string desktop_dir() { return user_dir("DESKTOP", "Desktop"); }
std::string download_dir() { return user_dir("DOWNLOAD", "Downloads"); }

namespace {
std::string& started_as() {
  static std::string path;
  return path;
}
}  // namespace

void set_executable_path(std::string path) { started_as() = std::move(path); }

std::string executable_path() {
  if (!started_as().empty()) return started_as();
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), size_t(n));
}

}  // namespace vantrel::platform::paths
