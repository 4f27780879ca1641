#pragma once
// The queue between emitting threads and the page. One lane per emitting
// thread keeps that thread's order; lanes are taken in turn so one
// session's bulk output never holds back another thread's small events.
// Terminal output still waiting is joined into one event.
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "events.hpp"

namespace vantrel::platform {

class DeliveryQueue {
 public:
  // A joined output event grows to at most this many bytes.
  static constexpr size_t kJoinLimit = 256u << 10;
  // Items up to this weight count as small and go first.
  static constexpr size_t kSmall = 4u << 10;

  // Adds to the calling thread's lane.
  void push(Delivery d);
  // What one hand-over to the page carries: the small items at the head of
  // every lane first, then the rest lane by lane in turn, up to `budget`
  // bytes (at least one item when any waits). A lane's items keep their order.
  std::vector<Delivery> take(size_t budget);
  // Only the small items at the head of every lane (none when none waits):
  // what may pass while the page still works on bulk.
  std::vector<Delivery> take_small();
  bool empty() const;
  // Worth a hand-over while another is still with the page: a small item
  // waits at some lane's head, or at least `min_bytes` wait in all.
  bool ready(size_t min_bytes) const;

 private:
  struct Lane {
    std::thread::id thread;
    std::deque<Delivery> items;
  };
  size_t take_small_locked(size_t start, std::vector<Delivery>& out);
  mutable std::mutex mutex_;
  std::vector<Lane> lanes_;
  size_t turn_ = 0;
  size_t bytes_ = 0;  // weight of everything waiting
};

// One batch as the page's deliver(h, t) takes it: `head`, a JSON list of
// items ["a", document, call id, ok, payload, text index] or ["e", document,
// name, handler ids, payload, text index]; `texts`, the string payloads that
// travel as they are (valid UTF-8 without NUL: the page gets them without
// any parsing). Other payloads are JSON in the head (index -1). Moves the
// texts out of `items`.
struct HandOver {
  std::string head;
  std::vector<std::string> texts;
};
HandOver build_hand_over(std::vector<Delivery>& items);
bool plain_text(const std::string& text);

}  // namespace vantrel::platform
