/*
 * Parses and normalises deep-link URLs, picks the link out of a start's arguments, and registers
 * the program as the user's handler for its schemes through a desktop entry and the
 * default-handler list. parse_url feeds link_of, which both the first start and later starts use.
 * The link is kept in a shared State guarded by its mutex. A link from a later start is emitted
 * when someone listens; otherwise it waits in State::unheard until deep_link_listened hands it to
 * the first listener. deep_link_setup must run first, because the other service functions fetch
 * the State it stores.
 */
#include "deep_link.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "args.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "services.hpp"
#include "store.hpp"

namespace vantrel::platform::deep_link {

namespace {

// These are the characters a scheme may hold after its first letter: letters, digits, '+', '-' and
// '.'.
bool scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

bool forbidden_host_char(char c) {
  // The explicit length keeps the embedded NUL in the set, which a plain C string would treat as
  // its end.
  static const std::string bad = std::string("\0\t\n\r #/:<>?@[\\]^|", 18);
  // Every other control byte and DEL are refused as well.
  return bad.find(c) != std::string::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool valid_authority(const std::string& authority) {
  // User info up to the last '@' is dropped: "user@host:80" checks only "host:80".
  std::string hostport = authority.substr(authority.find('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host = hostport, port;
  // A bracketed host may hold only hex digits, ':' and '.', and after the ']' only a ':' followed
  // by a port may come.
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos) return false;
    host = hostport.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    std::string after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (auto colon = hostport.rfind(':'); colon != std::string::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  // Bracketed hosts were checked above; any other host is refused when it holds a forbidden
  // character.
  if (host.empty() || host[0] != '[')
    for (char c : host)
      if (forbidden_host_char(c)) return false;
  // The size and digit checks run first, so stoul only ever sees up to five digits: "65536" fails
  // and "080" passes.
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(port) > 65535)
      return false;
  }
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(const std::string& raw) {
  // Surrounding blanks and controls go, and so do tabs and line breaks inside.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string text;
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') text += raw[i];

  auto colon = text.find(':');
  // The scheme needs at least one character before the colon and must start with a letter, so
  // "1x:y" and ":y" are refused.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i])) return {};
  std::string scheme = text.substr(0, colon);
  // Only the scheme is lower-cased, so "MyApp:x" gives scheme "myapp" while the rest keeps its
  // case.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string rest = text.substr(colon + 1);
  // Only a rest that starts with "//" has an authority; it runs up to the first '/', '?' or '#',
  // or to the end.
  if (rest.compare(0, 2, "//") == 0) {
    size_t end = rest.find_first_of("/?#", 2);
    if (!valid_authority(rest.substr(2, end == std::string::npos ? std::string::npos : end - 2))) return {};
  }
  // Bytes a URL cannot carry as they are travel percent-encoded.
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  // Upper-case hex is used, so a space gives "%20" and byte 0xC3 gives "%C3"; an existing '%' is
  // kept, so encoded text is not encoded twice.
  for (unsigned char c : rest) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`') {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    } else {
      encoded += char(c);
    }
  }
  // The result joins the lower-cased scheme to the encoded rest.
  return ParsedUrl{scheme, scheme + ":" + encoded};
}

std::optional<std::string> link_of(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  // Any other argument count, such as extra flags beside the URL, means there is no deep link.
  if (args.size() != 2) return std::nullopt;
  auto url = parse_url(args[1]);
  // The lower-cased scheme must equal one of the configured schemes exactly.
  if (!url || std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return std::nullopt;
  return url->text;
}

std::string exec_line(const std::string& exe) {
  // Quoted as one argument, then escaped once more for the desktop file's
  // own string rules; "%" would otherwise read as a field code.
  std::string quoted = "\"";
  for (char c : exe) {
    // Inside double quotes these four characters keep a special meaning, so each one gets a
    // backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // In the second pass every backslash, including those just added, is doubled and '%' becomes
  // "%%": the path a"b ends as "a\\"b" %u.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  // %u is the field code where the launcher puts the one URL.
  return out + " %u";
}

std::string desktop_entry(const Registration& r) {
  std::string mime;
  // Each scheme adds one handler type: schemes {"myapp"} give "MimeType=x-scheme-handler/myapp;".
  for (const auto& s : r.schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + r.name + "\n"
         "Comment=URL:" + r.identifier + " protocol\n"
         "Exec=" + exec_line(r.exe) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime + "\n";
}

std::string with_default_handlers(const std::string& old, const Registration& r) {
  std::vector<std::string> lines;
  {
    // A final line break yields no trailing empty line, and any "\r" stays on its line; lines are
    // trimmed only when compared.
    std::istringstream in(old);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  auto trimmed = [](std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
  };
  const std::string section = "[Default Applications]";
  for (const auto& scheme : r.schemes) {
    const std::string key = "x-scheme-handler/" + scheme;
    const std::string entry = key + "=" + r.desktop_id;
    // The header is searched again for each scheme, because the previous scheme's inserts shift
    // positions; section names are compared after trimming.
    auto header = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return trimmed(l) == section; });
    if (header == lines.end()) {
      // A missing section is appended, after one blank line unless the text is empty or already
      // ends blank.
      if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back("");
      lines.push_back(section);
      lines.push_back(entry);
      continue;
    }
    size_t first = size_t(header - lines.begin()) + 1;
    size_t end = first;
    while (end < lines.size() && trimmed(lines[end]).rfind('[', 0) != 0) ++end;
    bool found = false;
    for (size_t i = first; i < end;) {
      std::string t = trimmed(lines[i]);
      auto eq = t.find('=');
      // Keys are compared trimmed, so " x-scheme-handler/a = old" matches. The first match is
      // rewritten and later duplicates are erased, with end moved back so it stays on the section.
      if (eq != std::string::npos && trimmed(t.substr(0, eq)) == key) {
        if (found) {
          lines.erase(lines.begin() + long(i));
          --end;
          continue;
        }
        lines[i] = entry;
        found = true;
      }
      ++i;
    }
    if (found) continue;
    // After the section's last entry, before the blank lines that close it.
    size_t at = end;
    while (at > first && trimmed(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + long(at), entry);
  }
  std::string out;
  // Every line, including the last, ends with a newline, so input without a final newline compares
  // as changed.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

namespace {

std::optional<std::string> make_dirs(const std::string& dir) {
  std::string cur;
  // Starts at 1 so a leading '/' gives no empty first part; each prefix that ends before a '/' is
  // created in turn, and finally the whole path.
  size_t i = 1;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string::npos) j = dir.size();
    cur = dir.substr(0, j);
    // Folders that already exist are accepted; new ones get mode 0700, subject to the umask.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
      return "failed to create folder " + cur + ": " + std::strerror(errno);
    i = j + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file reads as empty text, not as a failure.
    if (errno == ENOENT) return std::nullopt;
    return "failed to read " + path + ": " + std::strerror(errno);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> register_schemes(const Registration& r) {
  // Both checks come before any file is written, so a refusal leaves nothing half done.
  if (r.exe.empty()) return std::string("the program's own path is not known");
  // A line break would end the Exec= line and turn the rest into separate keys.
  if (r.exe.find_first_of("\n\r") != std::string::npos)
    return "the program's path cannot be written to a desktop entry: " + r.exe;
  if (auto e = make_dirs(r.applications_dir)) return e;
  // The desktop entry is always rewritten; the handler list is rewritten only when its text
  // changes.
  if (auto e = store::write_file_atomic(r.applications_dir + "/" + r.desktop_id, desktop_entry(r), 0644)) return e;

  std::string old;
  if (auto e = read_text(r.mimeapps_path, old)) return e;
  std::string updated = with_default_handlers(old, r);
  // The list already names this entry for every scheme, so the file is left as it is.
  if (updated == old) return std::nullopt;
  auto slash = r.mimeapps_path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    if (auto e = make_dirs(r.mimeapps_path.substr(0, slash))) return e;
  mode_t mode = 0644;
  struct stat st {};
  // An existing file keeps its permission bits; a new one gets 0644.
  if (::stat(r.mimeapps_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return store::write_file_atomic(r.mimeapps_path, updated, mode);
}

}  // namespace vantrel::platform::deep_link

namespace vantrel::platform::services {

namespace {

void deep_link_service(App& app, Invocation& inv, const std::string& command) {
  if (command != "get_current")
    throw CommandError{"plugin:deep-link|" + command + " is not available on this platform"};
  // Assumes deep_link_setup stored the State; the lock guards against a later start writing
  // current at the same moment.
  auto& state = app.states().get<deep_link::State>();
  std::lock_guard lock(state.mutex);
  // Answers a one-element list holding the link, or null when there is no link.
  inv.responder.resolve(state.current ? json::array({*state.current}) : json(nullptr));
}

}  // namespace

void deep_link_setup(App& app, const std::vector<std::string>& argv) {
  auto state = std::make_shared<deep_link::State>();
  // The link comes from argv exactly as given at start: the program path plus one URL, or else no
  // link.
  state->current = deep_link::link_of(argv, app.context().config.deep_link_schemes);
  app.states().manage(state);
  app.register_service("deep-link", deep_link_service);
}

namespace {
constexpr const char* kNewUrlEvent = "deep-link://new-url";
}

void deep_link_handle_later_start(App& app, const std::vector<std::string>& args) {
  auto url = deep_link::link_of(args, app.context().config.deep_link_schemes);
  if (!url) return;
  auto& state = app.states().get<deep_link::State>();
  {
    std::lock_guard lock(state.mutex);
    // current always takes the newest link, even when nobody hears it yet.
    state.current = *url;
    // An event nobody listens to is gone: a page still loading would never
    // hear of the link, and a sign-in link would be lost without a word.
    if (!app.events().has_listeners(kNewUrlEvent)) {
      state.unheard = *url;
      return;
    }
    // A link that is heard replaces any older unheard one, so a later listener is not handed a
    // stale link.
    state.unheard.reset();
  }
  // The emit runs after the state lock is released.
  app.events().emit(kNewUrlEvent, json::array({*url}));
}

void deep_link_listened(App& app, const std::string& event) {
  if (event != kNewUrlEvent) return;
  auto& state = app.states().get<deep_link::State>();
  std::optional<std::string> url;
  {
    std::lock_guard lock(state.mutex);
    // swap takes the link and leaves unheard empty, so only the first listener gets it.
    url.swap(state.unheard);
  }
  // The emit runs outside the lock; the caller has already stored the new listener, so the link
  // reaches it.
  if (url) app.events().emit(kNewUrlEvent, json::array({*url}));
}

std::optional<std::string> deep_link_register_all(App& app) {
  const auto& config = app.context().config;
  // The data home is the parent of our own data folder.
  std::string data = paths::data_dir(config.identifier);
  deep_link::Registration r;
  // A data dir of "/home/u/.local/share/<identifier>" gives "/home/u/.local/share/applications".
  r.applications_dir = data.substr(0, data.rfind('/')) + "/applications";
  r.mimeapps_path = paths::config_dir() + "/mimeapps.list";
  r.desktop_id = config.identifier + ".desktop";
  r.identifier = config.identifier;
  r.name = config.product_name;
  r.exe = paths::executable_path();
  r.schemes = config.deep_link_schemes;
  // Exceptions from the file helpers become the failure text, so callers only ever see an optional
  // string.
  try {
    return deep_link::register_schemes(r);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace vantrel::platform::services
