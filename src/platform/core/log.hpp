#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// Writes one line to standard error, whole, under a lock so lines from
// several threads never interleave. The caller gives the full line.
void log_raw(std::string_view line);

// "[vantrel-desktop] " + text.
void log_line(std::string_view text);

// List form of the console lines: ["a", "b\"c"].
std::string list_form(const std::vector<std::string>& items);

}  // namespace vantrel::platform
