#pragma once
// The git runs the program makes by itself (status, show, log, rev-parse,
// worktree list...) read a repository the user may only have copied: its
// .git/config and .gitattributes can name programs (an fsmonitor, hooks,
// filter and diff drivers, a pager, credential and ssh helpers, a signature
// checker). A guarded run pins every such setting, so reading never starts
// one. The user's own commands (commit, push, pull, add) are not guarded.
#include <string>
#include <utility>
#include <vector>

#include "shell_service.hpp"

namespace vantrel::platform::git_guard {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings pinned on every guarded run, whatever the repository says.
const Settings& fixed_overrides();

// The arguments of the run that lists the filter and diff drivers the
// configuration defines (a read of the configuration that starts nothing).
std::vector<std::string> driver_listing_args();

// Blanks for every filter and diff driver in the output of that run
// (`git config --null --get-regexp`: "key\nvalue\0" per entry).
Settings driver_overrides(const std::string& listing);

// The arguments with the flags that keep diff-producing commands from
// external diff programs and textconv drivers.
std::vector<std::string> guarded_args(std::vector<std::string> args);

// The settings as command-line configuration in the environment
// (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>), after the
// `existing_count` entries the environment may already carry. Unlike `-c`,
// a key is never split at an "=" that a driver's name may hold.
Settings config_environment(const Settings& settings, const char* existing_count);

// The read with its guard: lists the drivers in the same folder and
// environment, then runs it with everything pinned. A listing that fails on
// a broken configuration is answered as the read would have failed.
shell::RunResult run_read(const shell::RunRequest& read);

}  // namespace vantrel::platform::git_guard
