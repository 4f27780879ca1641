#include "commands.hpp"

#include <exception>

#include "bridge.hpp"
#include "hooks.hpp"
#include "platform/core/args.hpp"
#include "platform/core/paths.hpp"
#include "receiver.hpp"
#include "text.hpp"

namespace vantrel::otel_receiver {

void register_states(platform::App& app) {
  app.states().manage(std::make_shared<OtelState>());
  app.states().manage(std::make_shared<CorvinBridge>());
}

json otel_receiver_port(platform::App& app, const platform::Invocation&) { return ensure_receiver_started(app); }

json otel_hook_settings_path(platform::App& app, const platform::Invocation&) {
  const uint16_t port = ensure_receiver_started(app);
  const std::string secret = receiver_secret(app);
  try {
    // Claude Code runs the commands of this file: it lives in our private
    // folder, never in the shared temp folder where others could plant it.
    // Both files hold the receiver's secret, so both are ours alone.
    const std::string dir = platform::paths::private_temp_dir(app.context().config.identifier);
    const std::string header = dir + "/" + kHookHeaderFile;
    const std::string path = dir + "/" + kHookSettingsFile;
    write_file_atomically(header, hook_header_text(secret), 0600);
    write_file_atomically(path, hook_settings_text(port, header, secret), 0600);
    return path;
  } catch (const std::exception& e) {
    throw platform::CommandError{e.what()};
  }
}

json corvin_bridge_arm(platform::App& app, const platform::Invocation& inv) {
  std::string secret = platform::args::str(inv, "secret");
  arm_bridge(app.states().get<CorvinBridge>(), std::move(secret));
  return ensure_receiver_started(app);
}

json corvin_tool_result(platform::App& app, const platform::Invocation& inv) {
  std::string id = platform::args::str(inv, "id");
  std::string result = platform::args::str(inv, "resultJson");
  deliver_tool_result(app.states().get<CorvinBridge>(), id, std::move(result));
  return nullptr;
}

}  // namespace vantrel::otel_receiver
