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

// One thing handed to the page: an event for some listeners, or the answer
// of one call. `document` names the page document it is meant for; the page
// drops what belongs to another.
struct Delivery {
  enum class Kind { Event, Answer };
  Kind kind = Kind::Event;
  std::string document;
  // Events.
  std::string name;
  std::vector<uint64_t> handlers;
  // Answers.
  uint64_t call_id = 0;
  bool ok = true;
  // The payload: a JSON value, or (text_payload) UTF-8 text kept as it is,
  // which the page receives as a string.
  json payload;
  // When set, the payload as JSON text already, in the key order it was built.
  std::string payload_json;
  bool text_payload = false;
  std::string text;
  // Terminal output: a later piece of the same stream may be joined to it.
  bool joinable = false;
  // Run once the page has taken it (or it was dropped).
  std::vector<std::function<void()>> delivered;

  size_t weight() const;
};

// Where deliveries go (the web view, or a test recorder).
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void post(Delivery delivery) = 0;
};

class EventHub {
 public:
  explicit EventHub(PageSink* sink = nullptr) : sink_(sink) {}
  void set_sink(PageSink* sink);

  // Emits to the listeners registered now. `delivered` (optional) runs when
  // the page has taken the event, or at once when nobody listens.
  void emit(const std::string& name, const json& payload, std::function<void()> delivered = {});
  // The same for a payload whose key order the page must see as built.
  void emit_ordered(const std::string& name, const ordered_json& payload, std::function<void()> delivered = {});
  // A piece of a text stream (terminal output): pieces still waiting for
  // the page are joined into one event, in order.
  void emit_text(const std::string& name, std::string text, std::function<void()> delivered = {});

  // The event service: listen answers the event id, unlisten forgets it.
  // `document` is the listening page document.
  uint64_t listen(const std::string& name, uint64_t handler, const std::string& document = {});
  void unlisten(const std::string& name, uint64_t event_id);
  bool has_listeners(const std::string& name) const;
  // A new page document: forget every listener.
  void clear();
  // Forget the listeners of these gone documents (and those of none).
  void forget_documents(const std::vector<std::string>& documents);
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
    std::string document;
  };
  void post_locked(const std::string& name, Delivery base, std::function<void()> delivered);
  mutable std::mutex mutex_;
  PageSink* sink_ = nullptr;
  Observer observer_;
  uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>> listeners_;
};

// JSON text made safe to embed in a script (U+2028/2029 escaped).
std::string script_json(const json& value);

}  // namespace vantrel::platform
