#pragma once
// What the page may call among the platform services, and the two scopes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

struct ShellScopeEntry {
  std::string name;     // what the page gives
  std::string program;  // what runs (found on PATH)
};

struct CapabilityGrant {
  std::string window_label;              // "main"
  std::vector<std::string> allowed;      // full "plugin:<service>|<command>" names, sorted
  std::vector<ShellScopeEntry> shell_scope;
  std::vector<std::string> fs_scope;     // "$HOME/**", ...

  // Exact name, the window "main", and the program's own origin.
  bool allows(std::string_view full_name, std::string_view window_label, bool own_origin) const;
  const ShellScopeEntry* shell_program(std::string_view name) const;
};

CapabilityGrant default_grant();

// Splits "plugin:<service>|<command>"; nullopt when the name is not of that form.
struct PluginName {
  std::string service;
  std::string command;
};
std::optional<PluginName> parse_plugin_name(std::string_view name);

}  // namespace vantrel::platform
