#include "events.hpp"

namespace vantrel::platform {

namespace {
std::string script_text(const std::string& text) {
  // U+2028 and U+2029 end lines in older script grammars.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
}  // namespace

std::string script_json(const json& value) {
  return script_text(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool EventHub::valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventHub::set_sink(ScriptSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

void EventHub::emit(const std::string& name, const json& payload, std::function<void()> delivered) {
  std::vector<uint64_t> handlers;
  std::string script;
  {
    std::lock_guard lock(mutex_);
    if (observer_) observer_(name, payload);
    auto it = listeners_.find(name);
    if (it != listeners_.end())
      for (const auto& l : it->second) handlers.push_back(l.handler);
    if (!handlers.empty() && sink_) {
      // Serialise under the lock: the sink's FIFO order is the emission order.
      script = "window.__VANTREL_IPC__&&window.__VANTREL_IPC__.event(" + script_json(name) + "," +
               json(handlers).dump() + "," + script_json(payload) + ");";
      sink_->post_script(std::move(script), std::move(delivered));
      return;
    }
  }
  if (delivered) delivered();
}

void EventHub::emit_ordered(const std::string& name, const ordered_json& payload, std::function<void()> delivered) {
  emit_text(name, script_text(payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace)), [&] { return json::parse(payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace)); },
            std::move(delivered));
}

void EventHub::emit_text(const std::string& name, const std::string& payload_text,
                         const std::function<json()>& observed, std::function<void()> delivered) {
  std::vector<uint64_t> handlers;
  {
    std::lock_guard lock(mutex_);
    if (observer_) observer_(name, observed());
    auto it = listeners_.find(name);
    if (it != listeners_.end())
      for (const auto& l : it->second) handlers.push_back(l.handler);
    if (!handlers.empty() && sink_) {
      std::string script = "window.__VANTREL_IPC__&&window.__VANTREL_IPC__.event(" + script_json(name) + "," +
                           json(handlers).dump() + "," + payload_text + ");";
      sink_->post_script(std::move(script), std::move(delivered));
      return;
    }
  }
  if (delivered) delivered();
}

uint64_t EventHub::listen(const std::string& name, uint64_t handler) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_[name].push_back({id, handler});
  return id;
}

void EventHub::unlisten(const std::string& name, uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) return;
  auto& v = it->second;
  std::erase_if(v, [&](const Listener& l) { return l.event_id == event_id; });
  if (v.empty()) listeners_.erase(it);
}

void EventHub::set_observer(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void EventHub::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

bool EventHub::has_listeners(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return listeners_.count(name) != 0;
}

}  // namespace vantrel::platform
