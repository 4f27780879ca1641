#pragma once
// The environment of a new terminal: the host's own, refreshed at every start
// from the system file and the user's environment.d files, so a session sees
// the variables as they are stored now, not as they were when we started.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel::pty {

// Where the stored variables are read from (tests point these at fixtures).
struct EnvSources {
  std::string system_file = "/etc/environment";
  // Folder of *.conf files; unset means <config dir>/environment.d.
  std::optional<std::string> user_dir;
};

// Ordered name=value list with case-sensitive names; a set replaces in place.
class EnvBlock {
 public:
  void set(const std::string& name, std::string value);
  const std::string* get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // "NAME=value" texts for execve.
  std::vector<std::string> to_strings() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

bool valid_env_file_name(std::string_view name);

// Parses one /etc/environment text (NAME=value lines, optional quotes and
// "export", no expansion).
std::vector<std::pair<std::string, std::string>> parse_system_environment(std::string_view text);

// Parses one environment.d file, expanding $NAME, ${NAME}, ${NAME:-x} and
// ${NAME:+x} against `env` as it grows. PATH is special: a value that does not
// refer to $PATH is appended to the PATH already assembled, after one ":".
void apply_user_environment(std::string_view text, EnvBlock& env);

// Host environment, then the system file, then the user files in name order.
EnvBlock refreshed_environment(const EnvSources& sources);

// $SHELL, else the login shell of the passwd entry, else /bin/sh.
std::string resolve_default_shell();

}  // namespace vantrel::pty
