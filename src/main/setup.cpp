/*
 * Logs the setup and second-start events with every vantrel: link stripped of its query and
 * fragment. redact_deep_links scans free text and ends a link at a quote, blank, comma, ']' or
 * newline. redact_deep_link_arg treats one whole argument as the link's token. redacted_list
 * applies redact_deep_link_arg to each argument before list_form, and the logged line then passes
 * through redact_deep_links again.
 */
#include "setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/core/log.hpp"
#include "platform/core/services.hpp"

namespace vantrel::app {

using platform::list_form;
using platform::log_line;

std::string redact_deep_links(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Find "vantrel:" in any letter case, not part of a longer word.
    bool at = i + 8 <= text.size() && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (at) {
      std::string head = text.substr(i, 8);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      at = head == "vantrel:";
    }
    if (!at) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != '"' && text[end] != ' ' && text[end] != ',' && text[end] != ']' &&
           text[end] != '\n')
      ++end;
    std::string url = text.substr(i, end - i);
    // Worked case: vantrel:open?t=1#f becomes vantrel:open?<redacted>#<redacted>. A link with
    // neither ? nor # is copied whole.
    size_t cut = url.find_first_of("?#");
    if (cut != std::string::npos) {
      std::string kept = url.substr(0, cut);
      if (url.find('?') != std::string::npos) kept += "?<redacted>";
      if (url.find('#') != std::string::npos) kept += "#<redacted>";
      url = kept;
    }
    out += url;
    i = end;
  }
  return out;
}

namespace {
bool starts_deep_link(const std::string& text, size_t i) {
  if (i + 8 > text.size() || (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])))) return false;
  for (size_t k = 0; k < 8; ++k)
    if (std::tolower(static_cast<unsigned char>(text[i + k])) != "vantrel:"[k]) return false;
  return true;
}
}  // namespace

std::string redact_deep_link_arg(const std::string& arg) {
  // One argument is one token: whatever follows the query or fragment of a
  // deep link in it is cut, blanks or quotes included.
  for (size_t i = 0; i < arg.size(); ++i) {
    if (!starts_deep_link(arg, i)) continue;
    size_t cut = arg.find_first_of("?#", i);
    // With no ? or # after the first link found, the argument is returned unchanged.
    if (cut == std::string::npos) return arg;
    std::string kept = arg.substr(0, cut);
    // Everything from cut onward is dropped. For example, a vantrel:x?k=1 b becomes a
    // vantrel:x?<redacted>.
    if (arg[cut] == '?') {
      kept += "?<redacted>";
      if (arg.find('#', cut) != std::string::npos) kept += "#<redacted>";
    } else {
      kept += "#<redacted>";
    }
    return kept;
  }
  return arg;
}

std::string redacted_list(const std::vector<std::string>& args) {
  std::vector<std::string> safe;
  safe.reserve(args.size());
  for (const auto& a : args) safe.push_back(redact_deep_link_arg(a));
  return list_form(safe);
}

void app_setup(platform::App& app) {
  log_line(redact_deep_links("app setup, pid=" + std::to_string(::getpid()) + ", argv=" + redacted_list(app.argv)));
  if (auto failure = platform::services::deep_link_register_all(app))
    log_line("deep-link register_all failed: " + *failure);
}

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd) {
  (void)cwd;  // the working folder is not used
  log_line(redact_deep_links("single-instance callback fired with " + std::to_string(args.size()) +
                             " args: " + redacted_list(args)));
  // This only brings the existing main window forward; here, the second start's arguments are
  // logged and nothing more.
  if (auto* w = app.window()) w->focus_main();
}

}  // namespace vantrel::app
