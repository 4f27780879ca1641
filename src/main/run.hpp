#pragma once

namespace vantrel::app {

// The program's entry; answers the exit code when the event loop ends.
int run(int argc, char** argv);

}  // namespace vantrel::app
