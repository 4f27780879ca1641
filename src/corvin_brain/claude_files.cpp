#include "claude_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "otel_receiver/text.hpp"
#include "platform/core/invocation.hpp"
#include "platform/core/json.hpp"

namespace vantrel::corvin_brain {

using platform::CommandError;

namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// nullopt: the file does not exist.
std::optional<std::string> read_text(const std::string& path) {
  otel_receiver::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw CommandError{"failed to read " + path + ": " + std::strerror(errno)};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError{"failed to read " + path + ": " + std::strerror(errno)};
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  if (!otel_receiver::valid_utf8(text)) throw CommandError{"stream did not contain valid UTF-8"};
  return text;
}

std::string read_transcript(const std::string& path) {
  auto text = read_text(path);
  if (!text) throw CommandError{"failed to read " + path + ": " + std::strerror(ENOENT)};
  return *text;
}

// Numbers that are not 64-bit integers (fractions, exponents, integers too big
// for 64 bits) keep the text they were written with: parsed into a double they
// would come back rounded. The text rides in a binary value of this subtype,
// which JSON text can never produce.
constexpr std::uint8_t kRawNumber = 0x4e;

// Builds the document like the library's own DOM parser, keeping raw numbers.
class KeepNumbers {
 public:
  explicit KeepNumbers(ordered_json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(ordered_json::number_integer_t v) { return put(v); }
  bool number_unsigned(ordered_json::number_unsigned_t v) { return put(v); }
  bool number_float(ordered_json::number_float_t, const std::string& text) {
    return put(ordered_json::binary(ordered_json::binary_t::container_type(text.begin(), text.end()), kRawNumber));
  }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(ordered_json::binary_t& v) { return put(std::move(v)); }
  bool start_object(std::size_t) {
    stack_.push_back(put_ref(ordered_json::object()));
    return true;
  }
  bool key(std::string& k) {
    key_ = &(*stack_.back())[k];  // a repeated key keeps its first place and the last value
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(put_ref(ordered_json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw std::runtime_error(e.what());
  }

 private:
  ordered_json* put_ref(ordered_json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    ordered_json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *key_ = std::move(v);
    return key_;
  }
  bool put(ordered_json v) {
    put_ref(std::move(v));
    return true;
  }

  ordered_json& root_;
  std::vector<ordered_json*> stack_;
  ordered_json* key_ = nullptr;
};

ordered_json parse_keeping_numbers(const std::string& text) {
  ordered_json doc;
  KeepNumbers sax(doc);
  ordered_json::sax_parse(text, &sax);
  return doc;
}

// Two-space pretty printing as the library's dump(2) does it, raw numbers as written.
void dump_keeping_numbers(const ordered_json& v, std::string& out, std::size_t indent) {
  if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawNumber) {
    out.append(v.get_binary().begin(), v.get_binary().end());
    return;
  }
  const bool object = v.is_object();
  if ((!object && !v.is_array()) || v.empty()) {
    out += v.dump();
    return;
  }
  out += object ? "{\n" : "[\n";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out.append(indent + 2, ' ');
    if (object) out += ordered_json(it.key()).dump() + ": ";
    dump_keeping_numbers(*it, out, indent + 2);
  }
  out += '\n';
  out.append(indent, ' ');
  out += object ? '}' : ']';
}

// Where a write to `path` lands: through any links, so a linked file (a
// dotfiles checkout, say) is updated in place of being replaced by a copy.
std::string link_target(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) throw CommandError{"failed to read the link " + p + ": " + std::strerror(errno)};
    std::string target(buf.data(), std::size_t(n));
    if (target.empty() || target[0] != '/') target = p.substr(0, p.rfind('/') + 1) + target;
    p = target;
  }
  throw CommandError{"failed to write " + path + ": " + std::strerror(ELOOP)};
}

}  // namespace

std::string claude_project_folder_name(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  return out;
}

namespace {

// Claude Code guards ~/.claude.json with a lock folder beside the file's real
// path (its name with ".lock" appended): made with mkdir, its time set at the
// start and refreshed while held, taken over once older than ten seconds.
// Each of its saves reads the file again under the lock and writes what it
// read with its own change, so a change made under the same lock survives.
constexpr auto kLockStale = std::chrono::seconds(10);
// Past the stale time, so a lock left by a process that just died is taken over.
constexpr auto kLockWait = std::chrono::seconds(15);

class ConfigLock {
 public:
  explicit ConfigLock(std::string path) : path_(std::move(path)) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
      if (::mkdir(path_.c_str(), 0777) == 0) {
        ::utimensat(AT_FDCWD, path_.c_str(), nullptr, 0);
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0) mtime_ = st.st_mtim;
        return;
      }
      if (errno != EEXIST) throw CommandError{"failed to lock " + path_ + ": " + std::strerror(errno)};
      struct stat st {};
      if (::lstat(path_.c_str(), &st) != 0) continue;  // released just now
      const auto age = std::chrono::system_clock::now() - (std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec));
      if (S_ISDIR(st.st_mode) && age > kLockStale) {
        ::rmdir(path_.c_str());  // its holder is gone
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        throw CommandError{"~/.claude.json is locked by another process (" + path_ + "); try again"};
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  ~ConfigLock() {
    if (held()) ::rmdir(path_.c_str());
  }
  // Still ours: not taken over as stale by another process meanwhile.
  bool held() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_mtim.tv_sec == mtime_.tv_sec &&
           st.st_mtim.tv_nsec == mtime_.tv_nsec;
  }

 private:
  std::string path_;
  timespec mtime_{};
};

std::string key_of(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

ordered_json parse_config(const std::optional<std::string>& text) {
  ordered_json doc = ordered_json::object();
  if (text && !otel_receiver::blank(*text)) {
    try {
      doc = parse_keeping_numbers(*text);
    } catch (const std::exception& e) {
      throw CommandError{e.what()};
    }
    if (!doc.is_object()) throw CommandError{"~/.claude.json is not a JSON object"};
  }
  return doc;
}

// Every path that can be trusted is: a member that is not an object is left as it is.
bool all_trusted(const ordered_json& doc, const std::vector<std::string>& paths) {
  auto it = doc.find("projects");
  if (it == doc.end() || !it->is_object()) return false;
  for (const auto& path : paths) {
    const std::string key = key_of(path);
    if (otel_receiver::blank(key)) continue;
    auto project = it->find(key);
    if (project == it->end()) return false;
    if (!project->is_object()) continue;
    if (project->value("hasTrustDialogAccepted", false) != true ||
        project->value("hasCompletedProjectOnboarding", false) != true)
      return false;
  }
  return true;
}

// The whole text to `target` + ".tmp", synced, then renamed over `target`
// while the lock is still ours; a failure leaves the file as it was.
bool replace_file(const std::string& target, const std::string& text, unsigned mode, const ConfigLock& lock) {
  const std::string tmp = target + ".tmp";
  try {
    otel_receiver::write_temp_file(tmp, text, mode, true);
  } catch (const std::runtime_error& e) {
    throw CommandError{e.what()};
  }
  if (!lock.held()) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string message = "failed to rename " + tmp + " to " + target + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    throw CommandError{message};
  }
  return true;
}

// The file Claude Code reads and locks: the real path behind any links.
std::string real_target(const std::string& file) {
  char buf[PATH_MAX];
  if (::realpath(file.c_str(), buf)) return buf;
  return link_target(file);  // not there yet (or behind a broken link): made where the link leads
}

constexpr int kTrustAttempts = 5;

}  // namespace

void trust_projects(const std::string& home, const std::vector<std::string>& paths) {
  const std::string file = home + "/.claude.json";
  for (int attempt = 0; attempt < kTrustAttempts; ++attempt) {
    {
      const std::string target = real_target(file);
      ConfigLock lock(target + ".lock");
      auto text = read_text(file);
      struct stat st {};
      const bool existed = ::stat(file.c_str(), &st) == 0;
      ordered_json doc = parse_config(text);
      auto it = doc.find("projects");
      if (it == doc.end()) {
        doc["projects"] = ordered_json::object();
        it = doc.find("projects");
      } else if (!it->is_object()) {
        throw CommandError{"`projects` is not an object"};
      }
      ordered_json& projects = *it;
      for (const auto& path : paths) {
        const std::string key = key_of(path);
        if (otel_receiver::blank(key)) continue;
        if (!projects.contains(key)) projects[key] = ordered_json::object();
        ordered_json& project = projects[key];
        if (!project.is_object()) continue;
        project["hasTrustDialogAccepted"] = true;
        project["hasCompletedProjectOnboarding"] = true;
      }
      // Keeping the file's mode; a failed write leaves the old file as it was.
      const unsigned mode = existed ? (st.st_mode & 07777) : 0600;
      std::string out;
      dump_keeping_numbers(doc, out, 0);
      if (!replace_file(target, out, mode, lock)) continue;  // the lock was taken over: start again
    }
    // Read back as Claude Code will read it: a writer that ignores the lock
    // may have put back an older text meanwhile.
    try {
      if (all_trusted(parse_config(read_text(file)), paths)) return;
    } catch (const CommandError&) {
      // replaced by something unreadable: written again
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  }
  throw CommandError{"~/.claude.json was rewritten by another process before the trust could be saved; try again"};
}

std::optional<std::string> read_session(const std::string& home, const std::string& session_id,
                                        const std::optional<std::string>& cwd) {
  const std::string projects = home + "/.claude/projects";
  // A session id is a file name; one with a separator names no transcript.
  if (session_id.find('/') != std::string::npos || session_id.find('\0') != std::string::npos) return std::nullopt;
  const std::string name = session_id + ".jsonl";
  if (cwd && !cwd->empty()) {
    std::string folder = claude_project_folder_name(*cwd);
    if (folder != "." && folder != "..") {
      std::string candidate = projects + "/" + folder + "/" + name;
      if (is_file(candidate)) return read_transcript(candidate);
    }
  }
  DIR* dir = ::opendir(projects.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    std::string folder = projects + "/" + entry_name;
    if (!is_dir(folder)) continue;
    std::string candidate = folder + "/" + name;
    if (is_file(candidate)) {
      found = candidate;
      break;
    }
  }
  ::closedir(dir);
  if (!found) return std::nullopt;
  return read_transcript(*found);
}

}  // namespace vantrel::corvin_brain
