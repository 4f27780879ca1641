/*
 * Answers the page's path commands: the user's named folders, and operations on path text that
 * read the file system only for the current folder. normalize does the folding; join builds on it,
 * and resolve is join with the current folder first. Folder paths reach the page through
 * fs::name_for_page.
 */
#include "path_service.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "args.hpp"
#include "fs_service.hpp"
#include "paths.hpp"

namespace vantrel::platform::path {

namespace {

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is taken; an empty or relative one falls back to /tmp.
  if (t && t[0] == '/') return t;
  return "/tmp";
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  // A current folder that cannot be read answers "/", so resolve still yields an absolute path.
  return ec ? "/" : p.string();
}

// The last part of a normalised path, "" for "/" or ".".
std::string last_part(const std::string& normal) {
  if (normal == "/" || normal == "." || normal == "..") return "";
  auto slash = normal.rfind('/');
  std::string last = slash == std::string::npos ? normal : normal.substr(slash + 1);
  // A normalised relative path can end in "..", as "../.." does, and that names no final part.
  return last == ".." ? "" : last;
}

}  // namespace

std::optional<std::string> base_directory(const std::string& name, const std::string& identifier) {
  if (name == "home") return paths::home_dir();
  if (name == "appData") return paths::ensure_data_dir(identifier);
  if (name == "document") return paths::documents_dir();
  if (name == "desktop") return paths::desktop_dir();
  if (name == "download") return paths::download_dir();
  if (name == "temp") return temp_dir();
  if (name == "config") return paths::config_dir();
  if (name == "cache") return paths::cache_dir();
  return std::nullopt;
}

std::string normalize(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    // A ".." above the root of an absolute path is dropped ("/../a" is "/a"); in a relative path
    // it is kept when nothing before it can cancel it ("../../a" stays as it is).
    if (c == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(c);
      continue;
    }
    parts.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += "/";
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string acc;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    // An absolute part restarts the result: "a", "/b", "c" join to "/b/c".
    if (p[0] == '/' || acc.empty()) acc = p;
    else acc += (acc.back() == '/' ? "" : "/") + p;
  }
  return normalize(acc);
}

}  // namespace vantrel::platform::path

namespace vantrel::platform::path {

namespace {

void path_service(App& app, Invocation& inv, const std::string& command) {
  if (command == "resolve_directory") {
    std::string name = args::str(inv, "directory");
    std::optional<std::string> dir;
    // The error from failing to make the folder becomes the command's rejection.
    try {
      dir = base_directory(name, app.context().config.identifier);
    } catch (const std::exception& e) {
      throw CommandError{e.what()};
    }
    if (!dir) throw CommandError{"unknown directory: " + name};
    return inv.responder.resolve(fs::name_for_page(*dir));
  }
  if (command == "join") return inv.responder.resolve(join(args::required(inv, "paths", args::as_string_list)));
  if (command == "normalize") return inv.responder.resolve(normalize(args::str(inv, "path")));
  if (command == "resolve") {
    // The current folder goes first, in page form, so any absolute part given after it starts over
    // from that part.
    std::vector<std::string> parts = {fs::name_for_page(current_dir())};
    auto more = args::required(inv, "paths", args::as_string_list);
    parts.insert(parts.end(), more.begin(), more.end());
    return inv.responder.resolve(join(parts));
  }
  if (command == "is_absolute") {
    std::string p = args::str(inv, "path");
    return inv.responder.resolve(!p.empty() && p[0] == '/');
  }
  if (command == "basename") {
    std::string p = args::str(inv, "path");
    std::string last = last_part(normalize(p));
    if (last.empty()) throw CommandError{"path has no final part: " + p};
    // ext is stripped only when shorter than the name: "a.txt" with ".txt" gives "a", but ".txt"
    // with ".txt" stays whole.
    if (auto ext = args::opt_str(inv, "ext"); ext && last.size() > ext->size() &&
                                              last.compare(last.size() - ext->size(), ext->size(), *ext) == 0)
      last.resize(last.size() - ext->size());
    return inv.responder.resolve(last);
  }
  if (command == "dirname") {
    std::string p = args::str(inv, "path");
    std::string n = normalize(p);
    // "/", "." and ".." have no final part, so they have no parent and are rejected.
    if (last_part(n).empty()) throw CommandError{"path has no parent: " + p};
    auto slash = n.rfind('/');
    // Normalised "a" has no slash, so its parent is "."; "/a" has its slash at 0 and gets "/".
    if (slash == std::string::npos) return inv.responder.resolve(".");
    return inv.responder.resolve(slash == 0 ? "/" : n.substr(0, slash));
  }
  if (command == "extname") {
    std::string p = args::str(inv, "path");
    std::string last = last_part(normalize(p));
    auto dot = last.rfind('.');
    // No dot, a leading dot (".bashrc") or a trailing dot ("a.") means no extension; "a.tar.gz"
    // answers "gz", without the dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
      throw CommandError{"path has no extension: " + p};
    return inv.responder.resolve(last.substr(dot + 1));
  }
  throw CommandError{"plugin:path|" + command + " is not available on this platform"};
}

}  // namespace

void register_path(App& app) { app.register_service("path", path_service); }

}  // namespace vantrel::platform::path
