#pragma once
// The shell service: runs git or gh to the end and collects its output, and
// opens links with the system's handler.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::platform::shell {

struct RunRequest {
  std::string program;  // a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours, overriding
  // The output as `fs::name_for_page` writes names, so the names a program
  // lists lead back to their own files; else invalid bytes become U+FFFD.
  bool escape_bytes = false;
};

struct RunResult {
  int code = -1;              // -1 when a signal ended it
  std::optional<int> signal;  // the signal that ended it
  std::string out, err;       // UTF-8, invalid bytes replaced or escaped
};

// Runs the program in a session of its own with standard input from
// /dev/null, draining both pipes together. Throws std::runtime_error with
// the cause when the program cannot be started.
RunResult run_to_end(const RunRequest& request);

// The first executable `name` in the folders of `search_path`; "" when none.
std::string find_program(const std::string& name, const std::string& search_path);

// What "plugin:shell|open" may hand to the system.
bool openable_url(const std::string& url);

}  // namespace vantrel::platform::shell
