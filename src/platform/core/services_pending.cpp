// Placeholders for the services that are still being built; each answers
// that it is not available yet.
#include "services.hpp"

namespace vantrel::platform::services {

namespace {
void not_yet(App& app, const char* service) {
  std::string s = service;
  app.register_service(s, [s](App&, Invocation& inv, const std::string& command) {
    inv.responder.reject_text("plugin:" + s + "|" + command + " is not available yet");
  });
}
}  // namespace

bool single_instance_setup(App&, const std::vector<std::string>&, SecondInstanceCallback) { return false; }
void deep_link_setup(App& app, const std::vector<std::string>&) { not_yet(app, "deep-link"); }
void deep_link_handle_later_start(App&, const std::vector<std::string>&) {}
std::optional<std::string> deep_link_register_all(App&) { return std::nullopt; }
void register_shell(App& app) { not_yet(app, "shell"); }
void register_store(App& app) { not_yet(app, "store"); }
void register_fs(App& app) { not_yet(app, "fs"); }

}  // namespace vantrel::platform::services
