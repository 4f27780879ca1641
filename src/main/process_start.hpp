#pragma once
// What the host does to its own process before anything else runs.
#include <string>
#include <vector>

namespace vantrel::app {

// Signals that would end the host for a failure it answers itself: a write
// to a closed pipe, a write past the user's file-size limit. Programs the
// host starts reset every disposition to the default.
void set_host_signals();

// The command line. Started through the first stage (first_stage.c) the
// host's own is only "<argv[0]> --arguments-fd=N": the arguments are read
// from that memory file, and the stage's path becomes the program's path
// (`paths::executable_path`). Started directly, the command line is copied
// and its strings are overwritten in place, so that /proc/<pid>/cmdline,
// which any local account can read, no longer shows what a start was given
// (a sign-in link carries live tokens); the program's own path stays.
// Runs once; later calls answer the first copy.
const std::vector<std::string>& take_arguments(int argc, char** argv);

}  // namespace vantrel::app
