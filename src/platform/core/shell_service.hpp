#pragma once
// The shell service: runs git or gh to the end and collects its output, and
// opens links with the system's handler.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::platform::shell {

// What a run may print, stdout and stderr together: past it the program is
// ended and the call fails (`too_large_message`), so a program that never
// stops writing cannot fill the host's memory or the page's main thread.
inline constexpr size_t kMaxOutputBytes = size_t(8) << 20;

struct RunRequest {
  std::string program;  // a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours, overriding
  // The output as `fs::name_for_page` writes names, so the names a program
  // lists lead back to their own files; else invalid bytes become U+FFFD.
  bool escape_bytes = false;
  size_t max_output = kMaxOutputBytes;
};

struct RunResult {
  int code = -1;              // -1 when a signal ended it
  std::optional<int> signal;  // the signal that ended it
  std::string out, err;       // UTF-8, invalid bytes replaced or escaped
};

// Runs the program in a session of its own with standard input from
// /dev/null, draining both pipes together. Throws std::runtime_error with
// the cause when the program cannot be started, and with
// `too_large_message` once its output passes `max_output` (the program and
// its process group are ended then).
RunResult run_to_end(const RunRequest& request);

// "the output of <program> was too large (more than N MiB), so <program> was stopped"
std::string too_large_message(const std::string& program, size_t limit);

// The first executable `name` in the folders of `search_path`; "" when none.
std::string find_program(const std::string& name, const std::string& search_path);

// What "plugin:shell|open" may hand to the system.
bool openable_url(const std::string& url);

}  // namespace vantrel::platform::shell
