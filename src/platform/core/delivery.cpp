/*
 * Implements the per-thread delivery queue that carries answers and events to the page, and packs
 * a taken batch into the form the page's deliver call reads. push appends to the calling thread's
 * lane and merges consecutive joinable output. take and take_small remove items lane by lane,
 * starting from a rotating turn. ready tells whether another hand-over is worth making. bytes_
 * tracks the waiting weight and changes under the one mutex on every push and take;
 * build_hand_over then sends plain string payloads apart from the JSON head.
 */
#include "delivery.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantrel::platform {

namespace {

// Two events merge only when both are joinable and share name, document and handler ids, and the
// merged text stays within kJoinLimit; answers never merge.
bool joins(const Delivery& tail, const Delivery& next) {
  return tail.joinable && next.joinable && tail.kind == Delivery::Kind::Event && tail.name == next.name &&
         tail.document == next.document && tail.handlers == next.handlers &&
         tail.text.size() + next.text.size() <= DeliveryQueue::kJoinLimit;
}

}  // namespace

void DeliveryQueue::push(Delivery d) {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  auto lane = std::find_if(lanes_.begin(), lanes_.end(), [&](const Lane& l) { return l.thread == self; });
  if (lane == lanes_.end()) {
    lanes_.push_back(Lane{self, {}});
    lane = std::prev(lanes_.end());
  }
  // Only the lane's last item may take more: what this thread emitted in
  // between stays between.
  bytes_ += d.weight();
  if (!lane->items.empty() && joins(lane->items.back(), d)) {
    Delivery& tail = lane->items.back();
    // weight() counted 64 plus the name for the new item; once merged only its text remains, so
    // that fixed part is taken back out.
    bytes_ -= 64 + d.name.size();  // the joined piece adds only its text
    tail.text += d.text;
    // The absorbed item's callbacks move onto the merged item, so none of them is lost.
    for (auto& fn : d.delivered) tail.delivered.push_back(std::move(fn));
    return;
  }
  lane->items.push_back(std::move(d));
}

size_t DeliveryQueue::take_small_locked(size_t start, std::vector<Delivery>& out) {
  const size_t n = lanes_.size();
  size_t used = 0;
  for (size_t k = 0; k < n; ++k) {
    auto& items = lanes_[(start + k) % n].items;
    // A lane gives at most 256 small heads per call and stops at its first item over kSmall, which
    // keeps that lane's order.
    for (int count = 0; !items.empty() && items.front().weight() <= kSmall && count < 256; ++count) {
      used += items.front().weight();
      out.push_back(std::move(items.front()));
      items.pop_front();
    }
  }
  return used;
}

std::vector<Delivery> DeliveryQueue::take_small() {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  if (lanes_.empty()) return out;
  // take_small leaves turn_ as it is, so the next take starts at the same lane.
  const size_t used = take_small_locked(turn_ % lanes_.size(), out);
  // Empty lanes are dropped; a thread that pushes again gets a new lane at the end.
  std::erase_if(lanes_, [](const Lane& l) { return l.items.empty(); });
  // The total is clamped at zero, since subtracting more than it records would wrap around.
  bytes_ = used >= bytes_ ? 0 : bytes_ - used;
  return out;
}

std::vector<Delivery> DeliveryQueue::take(size_t budget) {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  if (lanes_.empty()) return out;
  const size_t n = lanes_.size();
  const size_t start = turn_ % n;
  // This rotates the first lane: with 3 lanes and turn_ 4, this take starts at lane 1 and the next
  // at lane 2.
  turn_ = start + 1;
  // Small heads of every lane.
  size_t used = take_small_locked(start, out);
  // Then one item per lane in turn while the budget lasts.
  for (bool progress = true; progress && (used < budget || out.empty());) {
    progress = false;
    for (size_t k = 0; k < n && (used < budget || out.empty()); ++k) {
      auto& items = lanes_[(start + k) % n].items;
      if (items.empty()) continue;
      // An item that would overrun the budget is skipped, and the round moves on to other lanes
      // whose heads may be smaller.
      if (!out.empty() && used + items.front().weight() > budget) continue;
      used += items.front().weight();
      out.push_back(std::move(items.front()));
      items.pop_front();
      progress = true;
    }
  }
  std::erase_if(lanes_, [](const Lane& l) { return l.items.empty(); });
  bytes_ = used >= bytes_ ? 0 : bytes_ - used;
  return out;
}

bool DeliveryQueue::ready(size_t min_bytes) const {
  std::lock_guard lock(mutex_);
  // Either enough bytes wait, or some lane's head is small enough to pass at once.
  if (bytes_ >= min_bytes) return true;
  for (const auto& l : lanes_)
    if (!l.items.empty() && l.items.front().weight() <= kSmall) return true;
  return false;
}

bool plain_text(const std::string& text) {
  // Valid UTF-8 with no NUL: what a GLib string carries unchanged.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes without NUL at a time: the common case.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // high flags bytes at or above 0x80, and zero is the usual word test for a zero byte among
      // bytes below 0x80; when both are clear, all eight bytes are ASCII without NUL.
      const uint64_t high = w & 0x8080808080808080ull;
      const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
      if (!high && !zero) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c >= 0x01 && c < 0x80) {
      ++i;
      continue;
    }
    if (c == 0) return false;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead byte sets the length and the range of the second byte. E0 needs A0..BF, so overlong
    // forms are refused. ED needs 80..9F, so surrogates are refused. F0 and F4 keep code points
    // within U+10000..U+10FFFF. C0, C1, lone continuation bytes and F5 or above are refused.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return false;
    // A sequence cut off at the end of the string is refused.
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

HandOver build_hand_over(std::vector<Delivery>& items) {
  auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  HandOver out;
  out.head = "[";
  for (auto& d : items) {
    std::string payload = "null";
    int index = -1;
    // A raw text field comes first, then a JSON string payload; a plain string travels in texts,
    // and the head keeps only its index.
    std::string* text = d.text_payload ? &d.text : d.payload.is_string() ? &d.payload.get_ref<std::string&>() : nullptr;
    if (text && plain_text(*text)) {
      index = int(out.texts.size());
      out.texts.push_back(std::move(*text));
    } else if (text) {
      // A string with a NUL or bad UTF-8 goes into the head as JSON, where replace turns invalid
      // bytes into U+FFFD instead of throwing.
      payload = dump(json(*text));
    } else if (!d.payload_json.empty()) {
      // Pre-serialised ordered JSON is spliced in as it is, which keeps its key order.
      payload = d.payload_json;
    } else {
      payload = dump(d.payload);
    }
    if (out.head.size() > 1) out.head += ',';
    // An answer for document "d" to call 7 that succeeded with a null payload gives
    // ["a","d",7,true,null,-1].
    if (d.kind == Delivery::Kind::Answer)
      out.head += "[\"a\"," + dump(json(d.document)) + "," + std::to_string(d.call_id) + "," + (d.ok ? "true" : "false");
    else
      out.head += "[\"e\"," + dump(json(d.document)) + "," + dump(json(d.name)) + "," + json(d.handlers).dump();
    out.head += "," + payload + "," + std::to_string(index) + "]";
  }
  out.head += "]";
  return out;
}

bool DeliveryQueue::empty() const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lanes_)
    if (!l.items.empty()) return false;
  return true;
}

}  // namespace vantrel::platform
