/*
 * Keeps event listeners per name and turns each emit into one delivery per listening document,
 * posted to the page sink. Every emit, listen and unlisten runs under one mutex, so listener
 * changes never interleave with posting and each thread's emits reach the sink in order. The three
 * emit forms differ only in how the payload travels: as JSON, as pre-serialised ordered JSON text,
 * or as raw joinable text. Delivery::weight gives the queue its byte measure.
 */
#include "events.hpp"

#include <algorithm>

namespace vantrel::platform {

namespace {
std::string script_text(const std::string& text) {
  // U+2028 and U+2029 end lines in older script grammars.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size guards the reads of the next two bytes; a cut-off sequence at the end is copied
    // as it is.
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // Each three-byte U+2028 or U+2029 becomes its six-character escape; every other byte is
      // copied.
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
  // replace turns invalid UTF-8 into U+FFFD instead of throwing.
  return script_text(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

size_t Delivery::weight() const {
  // Small fixed part plus the text; JSON payloads are small by nature and
  // counted by their string content when they are strings.
  size_t n = 64 + name.size();
  if (text_payload) return n + text.size();
  if (payload.is_string()) return n + payload.get_ref<const std::string&>().size();
  // Pre-serialised JSON counts its whole text.
  if (!payload_json.empty()) return n + payload_json.size();
  return n;
}

bool EventHub::valid_name(const std::string& name) {
  // Empty names are refused; "a:b/c-d_1" passes, while "a b" and "a.b" fail.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventHub::set_sink(PageSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

// Posts one delivery per listening document, under the lock: the sink keeps
// the emitting thread's order.
void EventHub::post_locked(const std::string& name, Delivery base, std::function<void()> delivered) {
  auto it = listeners_.find(name);
  // With no listener or no sink there is no delivery to carry the callback, so it runs here at
  // once.
  if (it == listeners_.end() || !sink_) {
    if (delivered) delivered();
    return;
  }
  std::vector<Delivery> groups;
  // Listeners are grouped by document in the order first seen: handlers 3 and 5 in document "d"
  // make one delivery with handlers [3,5].
  for (const auto& l : it->second) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Delivery& d) { return d.document == l.document; });
    if (g == groups.end()) {
      groups.emplace_back();
      g = std::prev(groups.end());
      g->document = l.document;
    }
    g->handlers.push_back(l.handler);
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    Delivery d;
    d.kind = Delivery::Kind::Event;
    d.document = std::move(groups[i].document);
    d.handlers = std::move(groups[i].handlers);
    d.name = name;
    d.joinable = base.joinable;
    d.text_payload = base.text_payload;
    // The last group takes the base's payload by move, along with the callback, so the callback is
    // attached once; earlier groups get copies.
    if (i + 1 == groups.size()) {
      d.payload = std::move(base.payload);
      d.payload_json = std::move(base.payload_json);
      d.text = std::move(base.text);
      if (delivered) d.delivered.push_back(std::move(delivered));
    } else {
      d.payload = base.payload;
      d.payload_json = base.payload_json;
      d.text = base.text;
    }
    // sink_ is read under the lock, so set_sink cannot swap it in the middle of a post.
    sink_->post(std::move(d));
  }
}

void EventHub::emit(const std::string& name, const json& payload, std::function<void()> delivered) {
  std::lock_guard lock(mutex_);
  // The observer sees every emit, with or without listeners, while the hub lock is held.
  if (observer_) observer_(name, payload);
  Delivery base;
  base.payload = payload;
  post_locked(name, std::move(base), std::move(delivered));
}

void EventHub::emit_ordered(const std::string& name, const ordered_json& payload, std::function<void()> delivered) {
  // The payload is serialised before the lock is taken; the observer gets it parsed back into an
  // unordered json.
  std::string text = payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  if (observer_) observer_(name, json::parse(text));
  Delivery base;
  base.payload_json = std::move(text);
  post_locked(name, std::move(base), std::move(delivered));
}

void EventHub::emit_text(const std::string& name, std::string text, std::function<void()> delivered) {
  std::lock_guard lock(mutex_);
  if (observer_) observer_(name, json(text));
  Delivery base;
  base.text_payload = true;
  // Only text events are joinable, so consecutive output can merge in the queue.
  base.joinable = true;
  base.text = std::move(text);
  post_locked(name, std::move(base), std::move(delivered));
}

uint64_t EventHub::listen(const std::string& name, uint64_t handler, const std::string& document) {
  std::lock_guard lock(mutex_);
  // Ids come from one counter shared by all names, which only grows.
  uint64_t id = next_id_++;
  listeners_[name].push_back({id, handler, document});
  return id;
}

void EventHub::unlisten(const std::string& name, uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) return;
  auto& v = it->second;
  // An unknown name or id is ignored; a name left with no listeners is erased, and has_listeners
  // relies on that.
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

void EventHub::forget_documents(const std::vector<std::string>& documents) {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const Listener& l) {
      // Listeners with an empty document are dropped too, along with those of the given documents.
      return l.document.empty() || std::find(documents.begin(), documents.end(), l.document) != documents.end();
    });
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

bool EventHub::has_listeners(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // This is true only while some listener remains, because names whose lists empty are erased.
  return listeners_.count(name) != 0;
}

}  // namespace vantrel::platform
