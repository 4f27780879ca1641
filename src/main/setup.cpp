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

void app_setup(platform::App& app) {
  log_line(redact_deep_links("app setup, pid=" + std::to_string(::getpid()) + ", argv=" + list_form(app.argv)));
  if (auto failure = platform::services::deep_link_register_all(app))
    log_line("deep-link register_all failed: " + *failure);
}

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd) {
  (void)cwd;  // the working folder is not used
  log_line(redact_deep_links("single-instance callback fired with " + std::to_string(args.size()) +
                             " args: " + list_form(args)));
  if (auto* w = app.window()) w->focus_main();
}

}  // namespace vantrel::app
