/*
 * Builds the default capability grant from a fixed table of services and their commands, and
 * answers whether a page may call a command. default_grant flattens the table into
 * "plugin:<service>|<command>" strings and sorts them, so allows can test membership by binary
 * search. parse_plugin_name splits such a name back into its service and command. The shell and fs
 * scopes travel in the same grant for the services that consult them.
 */
#include "capability.hpp"

#include <algorithm>

namespace vantrel::platform {

namespace {
struct ServiceCommands {
  const char* service;
  std::vector<const char*> commands;
};

// A function-local static, so the table is built once on first use, with thread-safe
// initialisation.
const std::vector<ServiceCommands>& granted_commands() {
  static const std::vector<ServiceCommands> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "version", "shell_version"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_text_file", "remove", "rename", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"recovery", {"clear", "drop", "keep", "take"}},
      {"resources", {"close"}},
      {"shell", {"execute", "open"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                  "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
                  "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "set_title", "theme", "title"}},
  };
  return table;
}
}  // namespace

CapabilityGrant default_grant() {
  CapabilityGrant g;
  g.window_label = "main";
  for (const auto& s : granted_commands())
    for (const char* c : s.commands) g.allowed.push_back(std::string("plugin:") + s.service + "|" + c);
  // binary_search in allows needs this order, so the sort must stay after the fill or lookups give
  // wrong answers.
  std::sort(g.allowed.begin(), g.allowed.end());
  // The page's name comes first and the program on PATH second: the page asks for "github" and
  // "gh" runs.
  g.shell_scope = {{"git", "git"}, {"github", "gh"}};
  g.fs_scope = {"$HOME/**", "$DOCUMENT/**", "$DESKTOP/**", "$DOWNLOAD/**"};
  return g;
}

bool CapabilityGrant::allows(std::string_view full_name, std::string_view label, bool own_origin) const {
  // A call from another origin or another window is refused before any name is looked up.
  if (!own_origin || label != window_label) return false;
  return std::binary_search(allowed.begin(), allowed.end(), full_name);
}

const ShellScopeEntry* CapabilityGrant::shell_program(std::string_view name) const {
  // A linear scan in which the first exact name match wins; nullptr means the page may not run
  // that program.
  for (const auto& e : shell_scope)
    if (e.name == name) return &e;
  return nullptr;
}

std::optional<PluginName> parse_plugin_name(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  // substr clamps to the string's length, so a name shorter than the prefix just compares unequal.
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // With no bar, the whole rest is the service and the command is empty: "plugin:fs" gives {"fs",
  // ""}.
  if (bar == std::string_view::npos) return PluginName{std::string(rest), ""};
  // Splits at the first bar: "plugin:fs|read_dir" gives {"fs", "read_dir"}, and any later bars
  // stay in the command.
  return PluginName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace vantrel::platform
