#pragma once
#include <string>
#include <vector>

namespace vantrel::app {

// The program's entry, given its command line (take_arguments); answers the
// exit code when the event loop ends.
int run(const std::vector<std::string>& argv);

}  // namespace vantrel::app
