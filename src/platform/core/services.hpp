#pragma once
// The platform services, registered by the host in a fixed order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"

namespace vantrel::platform::services {

using SecondInstanceCallback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// Single instance, checked before the toolkit starts. Answers true when a
// first instance took over this start's arguments: the caller exits with 0.
bool single_instance_setup(App& app, const std::vector<std::string>& argv, SecondInstanceCallback on_second);

// Deep links: keeps the start URL, serves "plugin:deep-link|...".
void deep_link_setup(App& app, const std::vector<std::string>& argv);
// Hands a later start's arguments to the deep-link rule (emits "deep-link://new-url").
void deep_link_handle_later_start(App& app, const std::vector<std::string>& args);
// The page listened to `event`: a link that came before any listener reaches it now.
void deep_link_listened(App& app, const std::string& event);
// Registers the URL schemes for the current user; answers the failure text, if any.
std::optional<std::string> deep_link_register_all(App& app);

void register_shell(App& app);
void register_store(App& app);
void register_fs(App& app);
// The toolkit layer registers "dialog" itself.

// event, app, path and the granted services with no meaning here.
void register_builtin(App& app);

}  // namespace vantrel::platform::services
