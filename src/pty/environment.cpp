/*
 * Builds the environment for a new terminal in layers: the process's own variables are copied into
 * an EnvBlock, then assignments from the system file are laid over them, then every user .conf
 * file in file-name order, with each user line expanded against the block assembled so far.
 * EnvBlock keeps the order in which names were first set, so a later layer replaces a value where
 * it already stands. In both layers PATH is merged with what is already there rather than
 * replaced. It also picks the default shell: $SHELL, then the passwd entry, then /bin/sh.
 */
#include "environment.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/paths.hpp"

extern char** environ;

namespace vantrel::pty {

// index_ holds each name's position in entries_, so a repeated name overwrites its value in place
// and keeps its first position. Positions stay valid because entries are only ever appended.
void EnvBlock::set(const std::string& name, std::string value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.emplace_back(name, std::move(value));
}

// The pointer points into entries_. It can dangle after a later set adds a new name, because the
// vector may reallocate.
const std::string* EnvBlock::get(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::vector<std::string> EnvBlock::to_strings() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out.push_back(k + "=" + v);
  return out;
}

// Accepts a shell-style ASCII identifier: a letter or underscore, then letters, digits or
// underscores. For example, "_A1" passes, while "1A" and "A-B" fail.
bool valid_env_file_name(std::string_view name) {
  if (name.empty()) return false;
  auto ok_first = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!ok_first(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return ok_first(c) || (c >= '0' && c <= '9'); });
}

namespace {

// Carriage returns are stripped too, so files with CRLF line ends parse like LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits an assignment line into name and raw value; false for comments,
// blank lines and lines that are not assignments.
bool split_assignment(std::string_view line, std::string& name, std::string_view& value) {
  line = trim(line);
  if (line.empty() || line.front() == '#' || line.front() == ';') return false;
  // "export" counts as a keyword only when a space or tab follows it. A line such as "exportX=1"
  // stays an ordinary assignment to exportX.
  if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim(line.substr(7));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view n = trim(line.substr(0, eq));
  // A line whose name is not a valid identifier is ignored as a whole.
  if (!valid_env_file_name(n)) return false;
  name.assign(n);
  value = trim(line.substr(eq + 1));
  return true;
}

// Because the loop runs while start <= size, text ending in '\n' yields a final empty line, and
// empty text yields one empty line. split_assignment drops both.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    fn(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// ok reports only whether the file opened; a missing file gives ok false and empty text.
std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  if (!ok) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks each '$', skipping an optional '{'. It matches only when the character after the name is
// not a name character: for PATH, "$PATH:/x", "${PATH}" and "${PATH:-x}" match, but "$PATHX" does
// not.
bool refers_to(std::string_view raw, std::string_view name) {
  for (size_t i = raw.find('$'); i != std::string_view::npos; i = raw.find('$', i + 1)) {
    std::string_view rest = raw.substr(i + 1);
    if (!rest.empty() && rest.front() == '{') rest.remove_prefix(1);
    if (rest.substr(0, name.size()) != name) continue;
    rest.remove_prefix(name.size());
    if (rest.empty() || !(std::isalnum(static_cast<unsigned char>(rest.front())) || rest.front() == '_')) return true;
  }
  return false;
}

// Quotes and backslashes first, then expansion of $ references (single
// quotes keep their text literal).
std::string unquote_and_expand(std::string_view raw, const EnvBlock& env) {
  // An unset name expands to empty text.
  auto lookup = [&](const std::string& n) -> std::string {
    const std::string* v = env.get(n);
    return v ? *v : std::string();
  };
  std::string out;
  size_t i = 0;
  char quote = 0;
  while (i < raw.size()) {
    char c = raw[i];
    // Inside single quotes everything up to the closing quote is literal, including backslashes
    // and '$'.
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
      ++i;
      continue;
    }
    if (c == '\'' && quote == 0) {
      quote = '\'';
      ++i;
      continue;
    }
    // Double quotes only toggle the quote state; backslashes and expansion still apply inside
    // them.
    if (c == '"') {
      quote = quote == '"' ? 0 : '"';
      ++i;
      continue;
    }
    // A backslash makes the next character literal. A lone backslash at the very end falls through
    // and is kept.
    if (c == '\\' && i + 1 < raw.size()) {
      out += raw[i + 1];
      i += 2;
      continue;
    }
    if (c == '$' && i + 1 < raw.size()) {
      if (raw[i + 1] == '{') {
        size_t close = raw.find('}', i + 2);
        // A "${" with no closing brace is copied literally, starting with the '$'.
        if (close == std::string_view::npos) {
          out += c;
          ++i;
          continue;
        }
        std::string_view inner = raw.substr(i + 2, close - i - 2);
        // Only the first ':' separates the name from the operator, and the word starts two
        // characters after it. For example, "${HOME:-/tmp}" gives name HOME, operator '-' and the
        // word "/tmp", which is itself expanded.
        size_t op = inner.find(':');
        std::string n(inner.substr(0, op));
        std::string v = lookup(n);
        // With nothing after the ':' (as in "${A:}"), or with an operator other than '-' or '+',
        // the result is just A's value.
        if (op != std::string_view::npos && op + 1 < inner.size()) {
          std::string word = unquote_and_expand(inner.substr(op + 2), env);
          if (inner[op + 1] == '-') {
            if (v.empty()) v = word;
          } else if (inner[op + 1] == '+') {
            // ":+" gives the word only when the variable is set and non-empty.
            v = v.empty() ? std::string() : word;
          }
        }
        out += v;
        i = close + 1;
        continue;
      }
      size_t j = i + 1;
      while (j < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[j])) || raw[j] == '_')) ++j;
      // A '$' followed by a digit or by a non-name character stays literal, so "$1" stays "$1" and
      // a trailing "$" is kept.
      if (j > i + 1 && !std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
        out += lookup(std::string(raw.substr(i + 1, j - i - 1)));
        i = j;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Empty text gives one empty entry, and "a::b" gives an empty middle entry.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t c = path.find(':', start);
    if (c == std::string::npos) c = path.size();
    out.push_back(path.substr(start, c - start));
    start = c + 1;
  }
  return out;
}

// stat follows symlinks; access checks execute permission for the real user ID.
bool executable_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Removes at most one pair of matching surrounding quotes and does no escape or expansion
// processing. For example, "a b" in double quotes becomes a b, while a value opened with '"' and
// closed with '\'' is kept whole.
std::vector<std::pair<std::string, std::string>> parse_system_environment(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for_each_line(text, [&](std::string_view line) {
    std::string name;
    std::string_view value;
    if (!split_assignment(line, name, value)) return;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out.emplace_back(std::move(name), std::string(value));
  });
  return out;
}

void apply_user_environment(std::string_view text, EnvBlock& env) {
  for_each_line(text, [&](std::string_view line) {
    std::string name;
    std::string_view raw;
    if (!split_assignment(line, name, raw)) return;
    std::string value = unquote_and_expand(raw, env);
    // For example, PATH=/opt/bin with an existing /usr/bin gives /usr/bin:/opt/bin.
    // PATH=$PATH:/opt/bin only expands, and with no existing PATH the value stands alone.
    if (name == "PATH" && !refers_to(raw, "PATH")) {
      const std::string* have = env.get("PATH");
      if (have && !have->empty()) value = *have + ":" + value;
    }
    env.set(name, std::move(value));
  });
}

EnvBlock refreshed_environment(const EnvSources& sources) {
  EnvBlock env;
  // Host entries without '=' or with an empty name are skipped; a later duplicate replaces the
  // earlier one.
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.set(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }

  bool ok = false;
  std::string system_text = read_file(sources.system_file, ok);
  if (ok) {
    for (auto& [name, value] : parse_system_environment(system_text)) {
      if (name == "PATH") {
        // The host's PATH usually already holds the system one plus the
        // user's own additions; keep those and add what the file adds.
        const std::string* have = env.get("PATH");
        // Appends the file's PATH entries that are not already present, in order, skipping empty
        // entries. For example, host "/usr/bin:/home/u/bin" with file "/usr/local/bin:/usr/bin"
        // gives "/usr/bin:/home/u/bin:/usr/local/bin". With no host PATH, or an empty one, the
        // file's value is used as it stands.
        if (have && !have->empty()) {
          std::vector<std::string> parts = split_path(*have);
          std::string merged = *have;
          for (const auto& p : split_path(value))
            if (!p.empty() && std::find(parts.begin(), parts.end(), p) == parts.end()) {
              merged += ":" + p;
              parts.push_back(p);
            }
          value = merged;
        }
      }
      env.set(name, std::move(value));
    }
  }

  std::string dir = sources.user_dir ? *sources.user_dir : platform::paths::config_dir() + "/environment.d";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // Any iteration error ends the scan quietly, so a missing folder simply means there are no user
  // files.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".conf" && std::filesystem::is_regular_file(p, ec)) files.push_back(p);
  }
  // The names are compared byte by byte, so "10-a.conf" is applied before "20-b.conf" and the
  // later file's values win.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  for (const auto& f : files) {
    std::string text = read_file(f.string(), ok);
    // Files that cannot be opened are skipped.
    if (ok) apply_user_environment(text, env);
  }
  return env;
}

std::string resolve_default_shell() {
  // $SHELL is used only when it names an executable regular file.
  if (const char* s = std::getenv("SHELL"); s && *s && executable_file(s)) return s;
  // If the passwd entry does not fit in 16 KiB, getpwuid_r fails and the function falls back to
  // /bin/sh.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      executable_file(found->pw_shell))
    return found->pw_shell;
  return "/bin/sh";
}

}  // namespace vantrel::pty
