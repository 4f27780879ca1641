#include "git_guard.hpp"

#include <cstdlib>
#include <set>

#include "fs_service.hpp"

namespace vantrel::platform::git_guard {

namespace {

bool is_diff_family(const std::string& command) {
  return command == "diff" || command == "log" || command == "show";
}

// The drivers' subsection names, each once, in the order first listed.
std::vector<std::string> subsections(const std::string& listing, const std::string& section) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  const std::string prefix = section + ".";
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    // Names that are not UTF-8 come escaped; the override must name the bytes.
    if (auto bytes = fs::name_from_page(line)) line = std::move(*bytes);
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    size_t last = line.rfind('.');
    if (last < prefix.size()) continue;  // no subsection: "diff.external"
    std::string name = line.substr(prefix.size(), last - prefix.size());
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

const Settings& fixed_overrides() {
  static const Settings settings = {
      {"core.fsmonitor", "false"},
      // No hook is found under a file.
      {"core.hooksPath", "/dev/null"},
      {"core.pager", "cat"},
      // An empty helper clears the list of helpers.
      {"credential.helper", ""},
      {"core.sshCommand", "ssh"},
      {"core.askPass", ""},
      {"diff.external", ""},
      // Checking a signed commit starts gpg.program (or its ssh and x509 kin).
      {"log.showSignature", "false"},
      {"gpg.program", "gpg"},
      {"gpg.ssh.program", "ssh-keygen"},
      {"gpg.x509.program", "gpgsm"},
  };
  return settings;
}

std::vector<std::string> driver_listing_args() {
  return {"config", "--name-only", "--get-regexp", "^(filter|diff)\\."};
}

Settings driver_overrides(const std::string& listing) {
  Settings out;
  for (const auto& name : subsections(listing, "filter")) {
    const std::string key = "filter." + name + ".";
    out.emplace_back(key + "clean", "");
    out.emplace_back(key + "smudge", "");
    out.emplace_back(key + "process", "");
    // A required filter that does not run would fail the read instead.
    out.emplace_back(key + "required", "false");
  }
  for (const auto& name : subsections(listing, "diff")) {
    const std::string key = "diff." + name + ".";
    out.emplace_back(key + "textconv", "");
    out.emplace_back(key + "command", "");
  }
  return out;
}

std::vector<std::string> guarded_args(std::vector<std::string> args) {
  if (args.empty()) return args;
  std::vector<std::string> flags;
  if (is_diff_family(args[0])) flags = {"--no-ext-diff", "--no-textconv"};
  // A submodule's worktree is read by a git of its own, under the
  // submodule's configuration, whose drivers were never listed here; its
  // recorded commit is still compared.
  if (args[0] == "status" || args[0] == "diff") flags.push_back("--ignore-submodules=dirty");
  args.insert(args.begin() + 1, flags.begin(), flags.end());
  return args;
}

Settings config_environment(const Settings& settings, const char* existing_count) {
  long first = 0;
  if (existing_count && *existing_count) {
    char* end = nullptr;
    long n = std::strtol(existing_count, &end, 10);
    if (end && *end == '\0' && n > 0 && n < 100000) first = n;
  }
  Settings env;
  long i = first;
  for (const auto& [key, value] : settings) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), key);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), value);
    ++i;
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(i));
  return env;
}

namespace {

// The request's own environment wins over ours, as run_to_end merges it.
const char* existing_count(const shell::RunRequest& request, std::string& holder) {
  for (const auto& [k, v] : request.env)
    if (k == "GIT_CONFIG_COUNT") return (holder = v).c_str();
  return std::getenv("GIT_CONFIG_COUNT");
}

shell::RunRequest with_settings(shell::RunRequest request, const Settings& settings) {
  std::string holder;
  Settings env = config_environment(settings, existing_count(request, holder));
  // Never asks on a terminal for a password it could not show.
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  for (auto& entry : env) {
    bool replaced = false;
    for (auto& [k, v] : request.env)
      if (k == entry.first) {
        v = entry.second;
        replaced = true;
      }
    if (!replaced) request.env.push_back(std::move(entry));
  }
  return request;
}

}  // namespace

shell::RunResult run_read(const shell::RunRequest& read) {
  shell::RunRequest listing = with_settings(read, fixed_overrides());
  listing.args = driver_listing_args();
  listing.escape_bytes = true;
  shell::RunResult listed = shell::run_to_end(listing);
  // 1 is "no such key"; anything else is a configuration git cannot read,
  // which the read itself would stop at too.
  if (listed.code != 0 && listed.code != 1) return listed;

  Settings settings = fixed_overrides();
  for (auto& entry : driver_overrides(listed.code == 0 ? listed.out : std::string())) settings.push_back(std::move(entry));
  shell::RunRequest guarded = with_settings(read, settings);
  guarded.args = guarded_args(read.args);
  return shell::run_to_end(guarded);
}

}  // namespace vantrel::platform::git_guard
