#pragma once
#include <string>
#include <vector>

#include "platform/core/app.hpp"

namespace vantrel::app {

void app_setup(platform::App& app);
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);

// Console lines never carry the query or fragment of a "vantrel:" URL:
// the sign-in link holds live tokens.
std::string redact_deep_links(const std::string& text);
// The same for one argument, which may hold blanks and quotes.
std::string redact_deep_link_arg(const std::string& arg);
// The console lines' list form of `args`, each redacted.
std::string redacted_list(const std::vector<std::string>& args);

}  // namespace vantrel::app
