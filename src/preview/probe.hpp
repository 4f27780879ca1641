#pragma once
#include "platform/core/app.hpp"
#include "platform/core/json.hpp"

namespace vantrel::preview {

// probe_ports: reads `ports`, answers the list of open ports.
json probe_ports(platform::App& app, const platform::Invocation& inv);

}  // namespace vantrel::preview
