#pragma once
// Native events to the page. Any thread may emit; the page gets them in the
// order one thread emitted them. Listener bookkeeping lives here so that an
// emission only reaches listeners registered before it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "json.hpp"

namespace vantrel::platform {

// Where serialised page scripts go (the web view, or a test recorder).
// `delivered` runs once the page has taken the script.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void post_script(std::string script, std::function<void()> delivered) = 0;
};

class EventHub {
 public:
  explicit EventHub(ScriptSink* sink = nullptr) : sink_(sink) {}
  void set_sink(ScriptSink* sink);

  // Emits to the listeners registered now. `delivered` (optional) runs when
  // the page has taken the event, or at once when nobody listens.
  void emit(const std::string& name, const json& payload, std::function<void()> delivered = {});
  // The same for a payload whose key order the page must see as built.
  void emit_ordered(const std::string& name, const ordered_json& payload, std::function<void()> delivered = {});

  // The event service: listen answers the event id, unlisten forgets it.
  uint64_t listen(const std::string& name, uint64_t handler);
  void unlisten(const std::string& name, uint64_t event_id);
  bool has_listeners(const std::string& name) const;
  // A new page document: forget every listener of the old one.
  void clear();
  // Sees every emission, listened to or not, in emission order (tests, benchmarks).
  using Observer = std::function<void(const std::string& name, const json& payload)>;
  void set_observer(Observer observer);

  static bool valid_name(const std::string& name);

 private:
  void emit_text(const std::string& name, const std::string& payload_text, const std::function<json()>& observed,
                 std::function<void()> delivered);
  struct Listener {
    uint64_t event_id;
    uint64_t handler;
  };
  mutable std::mutex mutex_;
  ScriptSink* sink_ = nullptr;
  Observer observer_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>> listeners_;
};

// JSON text made safe to embed in a script (U+2028/2029 escaped).
std::string script_json(const json& value);

}  // namespace vantrel::platform
