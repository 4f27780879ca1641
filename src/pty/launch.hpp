#pragma once
// Starting a program on a new pseudo terminal.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "environment.hpp"
#include "fd.hpp"

namespace vantrel::pty {

struct OpenedPty {
  UniqueFd master;  // non-blocking, close-on-exec
  UniqueFd child_side;
};

// Opens a pseudo terminal of cols x rows (0 counts as 1). Throws std::string.
OpenedPty open_pty(uint16_t cols, uint16_t rows);

struct LaunchRecord {
  std::string program;            // as the request gave it
  std::vector<std::string> args;  // after the program
  EnvBlock env;
  std::string folder;             // empty: the host's working folder
};

// Finds `program` on the PATH of `env` (names with a "/" are used as given);
// answers the text unchanged when nothing matches, so exec reports the cause.
std::string find_program(const std::string& program, const EnvBlock& env, const std::string& folder);

struct StartedChild {
  pid_t pid = -1;
  UniqueFd pidfd;
};

// Forks and execs on `child_side` as a new session with it as controlling
// terminal. Throws std::string naming the program and folder when the
// program cannot be started; no child is left behind then.
StartedChild start_child(const LaunchRecord& record, int child_side);

}  // namespace vantrel::pty
