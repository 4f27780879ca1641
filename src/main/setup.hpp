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

}  // namespace vantrel::app
