#include "claude_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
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

void trust_projects(const std::string& home, const std::vector<std::string>& paths) {
  const std::string file = home + "/.claude.json";
  auto text = read_text(file);
  struct stat st {};
  const bool existed = ::stat(file.c_str(), &st) == 0;

  ordered_json doc = ordered_json::object();
  if (text && !otel_receiver::blank(*text)) {
    try {
      doc = parse_keeping_numbers(*text);
    } catch (const std::exception& e) {
      throw CommandError{e.what()};
    }
    if (!doc.is_object()) throw CommandError{"~/.claude.json is not a JSON object"};
  }
  auto it = doc.find("projects");
  if (it == doc.end()) {
    doc["projects"] = ordered_json::object();
    it = doc.find("projects");
  } else if (!it->is_object()) {
    throw CommandError{"`projects` is not an object"};
  }
  ordered_json& projects = *it;
  for (const auto& path : paths) {
    std::string key = path;
    for (char& c : key)
      if (c == '\\') c = '/';
    if (otel_receiver::blank(key)) continue;
    if (!projects.contains(key)) projects[key] = ordered_json::object();
    ordered_json& project = projects[key];
    if (!project.is_object()) continue;
    project["hasTrustDialogAccepted"] = true;
    project["hasCompletedProjectOnboarding"] = true;
  }
  // Replaced whole through a synced temporary file beside the link's target,
  // keeping the file's mode: a failed write leaves the old file as it was.
  const unsigned mode = existed ? (st.st_mode & 07777) : 0600;
  const std::string target = link_target(file);
  std::string out;
  dump_keeping_numbers(doc, out, 0);
  try {
    otel_receiver::write_file_atomically(target, out, mode, true);
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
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
