#include "claude_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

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
      doc = ordered_json::parse(*text);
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
  // Replaced whole through a synced temporary file, keeping the file's mode:
  // a failed write leaves the old file as it was.
  const unsigned mode = existed ? (st.st_mode & 07777) : 0600;
  try {
    otel_receiver::write_file_atomically(file, doc.dump(2), mode, true);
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
