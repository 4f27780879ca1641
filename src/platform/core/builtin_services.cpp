/*
 * Registers the built-in services that an App sends commands to: events, facts about the app,
 * paths, recovery, and text rejections for services whose commands do nothing here. Each service
 * is a function that takes the app, the invocation and the command name. It answers through the
 * invocation's responder, or throws CommandError for a command it does not know. Listening to the
 * deep-link event also hands over any link that arrived before anyone listened.
 */
#include "args.hpp"
#include "path_service.hpp"
#include "recovery.hpp"
#include "services.hpp"

namespace vantrel::platform::services {

namespace {

void event_service(App& app, Invocation& inv, const std::string& command) {
  if (command == "listen") {
    std::string event = args::str(inv, "event");
    if (!EventHub::valid_name(event))
      throw CommandError{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
    // The handler id must be a non-negative JSON integer; a negative or fractional number is
    // refused as an invalid type.
    uint64_t handler = args::required(inv, "handler", [](const json& v) -> uint64_t {
      if (!v.is_number_unsigned()) throw args::invalid_type(v, "u32");
      return v.get<uint64_t>();
    });
    inv.responder.resolve(app.events().listen(event, handler, inv.document));
    // Runs after the listener is stored, so a link held back for this event name is emitted to the
    // listener just added.
    deep_link_listened(app, event);
    return;
  }
  if (command == "unlisten") {
    std::string event = args::str(inv, "event");
    uint64_t id = args::required(inv, "eventId", [](const json& v) -> uint64_t {
      if (!v.is_number_unsigned()) throw args::invalid_type(v, "u32");
      return v.get<uint64_t>();
    });
    app.events().unlisten(event, id);
    inv.responder.resolve(nullptr);
    return;
  }
  if (command == "emit" || command == "emit_to") {
    std::string event = args::str(inv, "event");
    if (!EventHub::valid_name(event))
      throw CommandError{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."};
    // A missing "payload" key, or arguments that are not an object, emit null instead of failing;
    // emit_to takes the same path as emit.
    json payload = inv.args.is_object() && inv.args.contains("payload") ? inv.args["payload"] : json(nullptr);
    app.events().emit(event, payload);
    inv.responder.resolve(nullptr);
    return;
  }
  throw CommandError{"plugin:event|" + command + " is not available on this platform"};
}

void app_service(App& app, Invocation& inv, const std::string& command) {
  const auto& ctx = app.context();
  if (command == "version") return inv.responder.resolve(ctx.product.version);
  if (command == "name") return inv.responder.resolve(ctx.product.name);
  if (command == "identifier") return inv.responder.resolve(ctx.config.identifier);
  if (command == "shell_version") return inv.responder.resolve(ctx.product.version);
  if (command == "supports_multiple_windows") return inv.responder.resolve(false);
  if (command == "bundle_type") return inv.responder.resolve(nullptr);
  throw CommandError{"plugin:app|" + command + " is not available on this platform"};
}

}  // namespace

void register_builtin(App& app) {
  app.register_service("event", event_service);
  app.register_service("app", app_service);
  path::register_path(app);
  // Registers recovery only when no recovery service exists yet, so one registered earlier is
  // kept.
  if (!app.service("recovery")) recovery::register_recovery(app);
  // Granted services whose commands mean nothing on this desktop answer a plain text.
  for (const char* name : {"image", "menu", "tray", "resources", "webview", "window"}) {
    std::string service = name;
    // A service already registered under this name keeps its own handler.
    if (app.service(service)) continue;
    // The name is captured by value because the loop's string ends with each pass; these stubs
    // reject with text rather than throw.
    app.register_service(service, [service](App&, Invocation& inv, const std::string& command) {
      inv.responder.reject_text("plugin:" + service + "|" + command + " is not available on this platform");
    });
  }
}

}  // namespace vantrel::platform::services
