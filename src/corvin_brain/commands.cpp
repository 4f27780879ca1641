#include "commands.hpp"

#include <exception>

#include "claude_files.hpp"
#include "otel_receiver/receiver.hpp"
#include "platform/core/args.hpp"
#include "platform/core/paths.hpp"

namespace vantrel::corvin_brain {

namespace args = platform::args;
using platform::CommandError;

void register_state(platform::App& app) { app.states().manage(std::make_shared<CorvinState>()); }

json corvin_start(platform::App& app, const platform::Invocation& inv) {
  std::string system_prompt = args::str(inv, "systemPrompt");
  std::string mcp_config_path = args::str(inv, "mcpConfigPath");
  std::string allowed_tools = args::str(inv, "allowedTools");
  // Each is one argument of the brain: a NUL would cut it short at exec.
  for (const auto& [name, text] : {std::pair{"systemPrompt", &system_prompt}, std::pair{"mcpConfigPath", &mcp_config_path},
                                   std::pair{"allowedTools", &allowed_tools}})
    if (text->find('\0') != std::string::npos) throw CommandError{std::string(name) + " contains a NUL byte"};
  start_brain(app, system_prompt, mcp_config_path, allowed_tools);
  return nullptr;
}

json corvin_send(platform::App& app, const platform::Invocation& inv) {
  std::string line = args::str(inv, "line");
  send_to_brain(app, line);
  return nullptr;
}

json corvin_stop(platform::App& app, const platform::Invocation&) {
  stop_brain(app);
  return nullptr;
}

json corvin_write_bridge_files(platform::App& app, const platform::Invocation& inv) {
  std::string tools_json = args::str(inv, "toolsJson");
  std::string script = args::str(inv, "script");
  uint16_t port = args::u16(inv, "port");
  std::string secret = args::str(inv, "secret");
  try {
    // The private per-user folder: the configuration carries the bridge secret
    // and the script is run as this user.
    std::string folder = platform::paths::private_temp_dir(app.context().config.identifier);
    return write_bridge_files(folder, tools_json, script, port, secret);
  } catch (const std::exception& e) {
    throw CommandError{e.what()};
  }
}

json read_claude_session(platform::App& app, const platform::Invocation& inv) {
  std::string session_id = args::str(inv, "sessionId");
  std::optional<std::string> cwd = args::opt_str(inv, "cwd");
  auto text = read_session(platform::paths::home_dir(), session_id, cwd);
  return text ? json(*text) : json(nullptr);
}

json trust_claude_projects(platform::App& app, const platform::Invocation& inv) {
  std::vector<std::string> paths = args::required(inv, "paths", args::as_string_list);
  // Claude Code keys a project by its folder as text: one whose name is not
  // UTF-8 would share its key with a look-alike, so it is never marked.
  for (const auto& path : paths)
    if (path.find('\0') != std::string::npos)
      throw CommandError{"cannot mark " + path + " as trusted: its name is not UTF-8"};
  trust_projects(platform::paths::home_dir(), paths);
  return nullptr;
}

}  // namespace vantrel::corvin_brain
