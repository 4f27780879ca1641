#pragma once
// Deep links: the URL the program was started with, URLs handed over by
// later starts, and the registration of the schemes for the current user.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform::deep_link {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string text;    // the normalised URL
};

// nullopt when `text` is not a URL.
std::optional<ParsedUrl> parse_url(const std::string& text);

// The deep link of an argument list: exactly the program's path and one URL
// whose scheme is one of `schemes`.
std::optional<std::string> link_of(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

struct State {
  std::mutex mutex;
  std::optional<std::string> current;
  // A later start's link that came while the page had no listener for it
  // (its code still loading from the host): given to the first that listens.
  std::optional<std::string> unheard;
};

struct Registration {
  std::string applications_dir;  // where the desktop entry goes
  std::string mimeapps_path;     // the user's default handlers
  std::string desktop_id;        // "<identifier>.desktop"
  std::string identifier;
  std::string name;  // shown by launchers
  std::string exe;   // this program's full path
  std::vector<std::string> schemes;
};

// The Exec= value that starts `exe` with the URL.
std::string exec_line(const std::string& exe);
std::string desktop_entry(const Registration& r);
// `old` with "x-scheme-handler/<scheme>=<desktop id>" set under
// [Default Applications] for each scheme; every other line kept.
std::string with_default_handlers(const std::string& old, const Registration& r);
// Writes both files; answers the failure text, if any.
std::optional<std::string> register_schemes(const Registration& r);

}  // namespace vantrel::platform::deep_link
