#include "router.hpp"

#include <exception>

#include "log.hpp"

namespace vantrel::platform {

bool constant_time_equal(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool is_own_origin(const std::string& uri) {
  const std::string origin = kAppOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

Responder page_responder(App& app, ScriptSink& sink, uint64_t callback_id) {
  (void)app;
  return Responder([&sink, callback_id](bool ok, json value) {
    std::string script = "window.__VANTREL_IPC__&&window.__VANTREL_IPC__.settle(" + std::to_string(callback_id) +
                         "," + (ok ? "true" : "false") + "," + script_json(value) + ");";
    sink.post_script(std::move(script), {});
  });
}

void route_call(App& app, Invocation& inv) {
  try {
    if (auto plugin = parse_plugin_name(inv.name)) {
      bool own = is_own_origin(inv.origin);
      if (!app.context().grant.allows(inv.name, inv.window_label, own)) {
        inv.responder.reject_text("Command " + inv.name + " not allowed by ACL");
        return;
      }
      const ServiceHandler* svc = app.service(plugin->service);
      if (!svc) {
        inv.responder.reject_text(inv.name + " is not available on this platform");
        return;
      }
      (*svc)(app, inv, plugin->command);
      return;
    }
    const auto& handler = app.command_handler();
    if (!handler || !handler(app, inv)) inv.responder.reject_text("Command " + inv.name + " not found");
  } catch (const CommandError& e) {
    inv.responder.reject_text(e.text);
  } catch (const std::exception& e) {
    inv.responder.reject_text(e.what());
  } catch (...) {
    inv.responder.reject_text("command failed");
  }
}

void route_page_message(App& app, ScriptSink& sink, const std::string& invoke_key, const std::string& message,
                        const std::string& page_uri) {
  json msg = json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  auto key = msg.find("key");
  auto cmd = msg.find("cmd");
  auto id = msg.find("id");
  if (key == msg.end() || !key->is_string() || !constant_time_equal(key->get<std::string>(), invoke_key)) return;
  if (cmd == msg.end() || !cmd->is_string() || id == msg.end() || !id->is_number_unsigned()) return;
  // Only the own page in the main frame may call in.
  if (!is_own_origin(page_uri)) return;

  Invocation inv;
  inv.name = cmd->get<std::string>();
  auto a = msg.find("args");
  inv.args = (a == msg.end() || a->is_null()) ? json::object() : *a;
  inv.window_label = "main";
  inv.origin = page_uri;
  inv.responder = page_responder(app, sink, id->get<uint64_t>());
  route_call(app, inv);
}

}  // namespace vantrel::platform
