// The queue between emitting threads and the page: joining, fairness,
// per-thread order, and what the page is handed.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "../fixtures/pty/harness.hpp"
#include "platform/core/delivery.hpp"

using namespace vantrel;
using namespace vantrel::platform;

namespace {

// joinable lets the queue join neighbouring pieces; text_payload makes the page get text instead
// of payload. The default handler list {1} matters: pieces with different lists never join.
Delivery output(const std::string& session, std::string text, std::vector<uint64_t> handlers = {1}) {
  Delivery d;
  d.name = "pty:" + session + ":output";
  d.handlers = std::move(handlers);
  d.text_payload = d.joinable = true;
  d.text = std::move(text);
  return d;
}

// Not joinable and carrying a JSON payload, so it never merges and no output joins across it.
Delivery event(const std::string& name, json payload) {
  Delivery d;
  d.name = name;
  d.handlers = {1};
  d.payload = std::move(payload);
  return d;
}

// An answer carries only call_id; the ordering test packs the sender and a sequence number into
// it.
Delivery answer(uint64_t id) {
  Delivery d;
  d.kind = Delivery::Kind::Answer;
  d.call_id = id;
  return d;
}

// take(budget) hands out one batch of about budget bytes. Taking 1 GiB batches until one comes
// back empty drains everything.
std::vector<Delivery> take_all(DeliveryQueue& q) {
  std::vector<Delivery> all;
  for (auto batch = q.take(1u << 30); !batch.empty(); batch = q.take(1u << 30))
    for (auto& d : batch) all.push_back(std::move(d));
  return all;
}

TEST(DeliveryQueue, JoinsWaitingOutputOfOneSessionOnly) {
  struct Case {
    std::string name;
    std::vector<Delivery> pushed;
    std::vector<std::string> expected;  // names and texts of what the page gets
  };
  std::vector<Case> cases;
  {
    // Three pieces of session a pushed back to back become a single "abc".
    Case c{"one session's pieces become one event", {}, {"pty:a:output=abc"}};
    c.pushed.push_back(output("a", "a"));
    c.pushed.push_back(output("a", "b"));
    c.pushed.push_back(output("a", "c"));
    cases.push_back(std::move(c));
  }
  {
    // b's piece sits between a's two, so they stay apart, in push order.
    Case c{"never across sessions, never reordered", {}, {"pty:a:output=1", "pty:b:output=2", "pty:a:output=3"}};
    c.pushed.push_back(output("a", "1"));
    c.pushed.push_back(output("b", "2"));
    c.pushed.push_back(output("a", "3"));
    cases.push_back(std::move(c));
  }
  {
    // The exit event between two pieces stops them joining; its null payload is shown as "null".
    Case c{"nothing joins past another event", {}, {"pty:a:output=x", "pty:a:exit=null", "pty:a:output=y"}};
    c.pushed.push_back(output("a", "x"));
    c.pushed.push_back(event("pty:a:exit", nullptr));
    c.pushed.push_back(output("a", "y"));
    cases.push_back(std::move(c));
  }
  {
    // The second piece has handler list {1, 2}, unlike the first's {1}, so they stay separate.
    Case c{"other listeners are another event", {}, {"pty:a:output=p", "pty:a:output=q"}};
    c.pushed.push_back(output("a", "p", {1}));
    c.pushed.push_back(output("a", "q", {1, 2}));
    cases.push_back(std::move(c));
  }
  for (auto& c : cases) {
    DeliveryQueue q;
    for (auto& d : c.pushed) q.push(std::move(d));
    std::vector<std::string> got;
    for (auto& d : take_all(q)) got.push_back(d.name + "=" + (d.text_payload ? d.text : d.payload.dump()));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(DeliveryQueue, AJoinedEventStaysWithinItsLimitAndKeepsEveryCallback) {
  DeliveryQueue q;
  int delivered = 0;
  std::string all;
  for (int i = 0; i < 100; ++i) {
    // There are 100 pieces of 8192 bytes. The letter cycles with i, so the joined text shows
    // whether order held.
    Delivery d = output("a", std::string(8192, char('a' + i % 26)));
    all += d.text;
    d.delivered.push_back([&] { ++delivered; });
    q.push(std::move(d));
  }
  std::string joined;
  auto items = take_all(q);
  for (auto& d : items) {
    // Joining never produces an item larger than kJoinLimit.
    EXPECT_LE(d.text.size(), DeliveryQueue::kJoinLimit);
    joined += d.text;
    for (auto& fn : d.delivered) fn();
  }
  EXPECT_EQ(joined, all);
  // Fewer than 25 items means that, on average, more than four pieces went into each item.
  EXPECT_LT(items.size(), 100u / 4);
  // Each piece's callback survives the join, so all 100 run.
  EXPECT_EQ(delivered, 100);
}

TEST(DeliveryQueue, SmallEventsGoBeforeAnotherThreadsBulk) {
  DeliveryQueue q;
  // Both threads live while they emit (a finished thread's id may be reused).
  std::atomic<int> stage{0};
  // Queues 64 pieces of 64 KiB (4 MiB in all), signals stage 1, then stays alive until echo has
  // pushed.
  std::thread bulk([&] {
    for (int i = 0; i < 64; ++i) q.push(output("bulk", std::string(64 << 10, 'x')));
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  // Pushes only after all of the bulk is queued, so the echo is the newest item in the queue.
  std::thread echo([&] {
    while (stage != 1) std::this_thread::yield();
    q.push(output("echo", "k"));
    stage = 2;
  });
  bulk.join();
  echo.join();
  // Although pushed last, echo's small piece comes first in a 256 KiB batch: a small item goes
  // ahead of another thread's bulk.
  auto first = q.take(256u << 10);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().name, "pty:echo:output");
  size_t bytes = 0;
  for (const auto& d : first) bytes += d.text.size();
  // The batch keeps to its budget, with only 64 bytes of slack.
  EXPECT_LE(bytes, (256u << 10) + 64);
}

TEST(DeliveryQueue, ReadyForSmallItemsOrEnoughBulk) {
  DeliveryQueue q;
  EXPECT_FALSE(q.ready(1000));
  q.push(output("a", std::string(600, 'x')));
  // A 600-byte head counts as small, so the queue is ready even though the threshold is 100.
  EXPECT_TRUE(q.ready(100)) << "a small head goes at once";
  q.take(1u << 20);
  q.push(output("a", std::string(8000, 'x')));
  // One 8000-byte piece is not small, and 8000 < 20000, so the queue is not ready.
  EXPECT_FALSE(q.ready(20000));
  q.push(output("a", std::string(8000, 'x')));
  q.push(output("a", std::string(8000, 'x')));
  // Three pieces make 24000 bytes, which is ≥ 20000, so it is ready.
  EXPECT_TRUE(q.ready(20000));
  q.take(1u << 20);
  EXPECT_FALSE(q.ready(1));
}

TEST(DeliveryQueue, EachThreadKeepsItsOrderOfAnswersAndEvents) {
  DeliveryQueue q;
  constexpr int kThreads = 4, kEach = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread cycles answer, event, output. The call_id t*100000+i and the payload i
      // identify the sender and its step. Outputs are 6000 bytes when i%7==0, mixing bulk among
      // the small ones.
      for (int i = 0; i < kEach; ++i) {
        if (i % 3 == 0) {
          Delivery a = answer(uint64_t(t) * 100000 + i);
          q.push(std::move(a));
        } else if (i % 3 == 1) {
          q.push(event("e:" + std::to_string(t), i));
        } else {
          q.push(output(std::to_string(t), std::string(i % 7 == 0 ? 6000 : 10, 'z')));
        }
      }
    });
  // The page takes while they emit, in batches of every size.
  std::vector<Delivery> got;
  std::atomic<bool> emitting{true};
  std::thread page([&] {
    // The budget runs 1, 8, 57, ... modulo 300007, so batches of very different sizes are taken
    // while threads still push. The loop ends only once emitting is false and the queue is empty.
    for (size_t budget = 1; emitting || !q.empty(); budget = budget * 7 % 300007 + 1)
      for (auto& d : q.take(budget)) got.push_back(std::move(d));
  });
  for (auto& th : threads) th.join();
  emitting = false;
  page.join();
  // last[t] is the highest step seen from thread t. Outputs are skipped because joining merges
  // them.
  std::vector<int> last(kThreads, -1);
  for (const auto& d : got) {
    int t, i;
    if (d.kind == Delivery::Kind::Answer) {
      t = int(d.call_id / 100000), i = int(d.call_id % 100000);
    } else if (d.name.rfind("e:", 0) == 0) {
      t = std::stoi(d.name.substr(2)), i = d.payload.get<int>();
    } else {
      continue;
    }
    ASSERT_GT(i, last[t]) << "thread " << t;
    last[t] = i;
  }
  // Steps run from 0 to 2999. Step 2999 is an output (2999%3==2), so the last answer or event is
  // 2998 = kEach-2. Seeing it shows that none were lost at the tail.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kEach - 2);
}

// The page gets valid text or JSON whatever the bytes: never a broken
// hand-over, and texts that are plain travel untouched.
TEST(HandOver, EveryByteValueArrivesIntactOrReplaced) {
  std::string every;
  // All 256 byte values, including NUL and bytes that are not valid UTF-8.
  for (int b = 0; b < 256; ++b) every += char(b);
  const std::vector<std::string> payloads = {
      every,
      std::string("nul\0inside", 10),
      "\xED\xA0\x80 lone surrogate bytes",
      "\xF0\x9F\x98 cut \xF0\x9F\x98\x80 whole",
      "</script>\xE2\x80\xA8\"\\",
      "plain text",
  };
  std::vector<Delivery> items;
  // Each payload goes in once as output text and once as a JSON event payload. One final object
  // holds invalid bytes.
  for (const auto& p : payloads) items.push_back(output("a", p));
  for (const auto& p : payloads) items.push_back(event("x:y", p));
  items.push_back(event("x:obj", json{{"k", std::string("\xff\x00", 2)}}));
  HandOver over = build_hand_over(items);
  json head = json::parse(over.head);  // strict: throws on anything broken
  // 6 payloads × 2 + 1 object = 13 head entries.
  ASSERT_EQ(head.size(), payloads.size() * 2 + 1);
  for (const auto& t : over.texts) EXPECT_TRUE(plain_text(t));
  for (size_t i = 0; i < head.size(); ++i) {
    const json& item = head[i];
    // Entry [5] indexes texts, and is negative when the text was inlined into the head as entry
    // [4].
    const int index = item[5].get<int>();
    // Entries 0–11 map to payloads[i % 6]. The last entry, the object, is compared with an empty
    // string.
    const std::string& original = i < payloads.size() * 2 ? payloads[i % payloads.size()] : std::string();
    if (index >= 0) {
      EXPECT_EQ(over.texts[size_t(index)], original) << i;  // plain: as it was
    } else if (item[4].is_string()) {
      EXPECT_FALSE(plain_text(original)) << i;
      const std::string& got = item[4].get_ref<const std::string&>();
      std::string without_nul = original;
      std::erase(without_nul, '\0');
      // If NUL is the only thing that is not plain, JSON escaping keeps the string equal to the
      // original. Otherwise the UTF-8 replacement character must appear.
      if (plain_text(without_nul)) {
        EXPECT_EQ(got, original) << "NUL is kept: " << i;
      } else {
        EXPECT_NE(got.find("\xEF\xBF\xBD"), std::string::npos) << i;
      }
    }
  }
}

// A page that takes its deliveries in batches, a little later each time.
class SlowPage : public PageSink {
 public:
  // thread_ is declared last, so queue_, mutex_ and stop_ exist before run() starts on the new
  // thread.
  SlowPage() : thread_([this] { run(); }) {}
  ~SlowPage() override {
    stop_ = true;
    thread_.join();
  }
  // Only queues the delivery; the caller never waits for the page.
  void post(Delivery d) override { queue_.push(std::move(d)); }
  std::string text(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty entry for an unseen name, so "" means nothing has arrived yet.
    return texts_[name];
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  void run() {
    while (!stop_) {
      // Sleeps 1 ms when idle. After taking each 256 KiB batch it sleeps another 300 µs, so the
      // queue builds up and joining and fairness come into play.
      auto batch = queue_.take(256u << 10);
      if (batch.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      for (auto& d : batch) {
        {
          std::lock_guard lock(mutex_);
          texts_[d.name] += d.text_payload ? d.text : d.payload.dump();
          order_.push_back(d.name);
        }
        // Callbacks run after the text is recorded and outside the lock.
        for (auto& fn : d.delivered) fn();
      }
    }
  }
  DeliveryQueue queue_;
  std::mutex mutex_;
  std::map<std::string, std::string> texts_;
  std::vector<std::string> order_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Several sessions flood at once: each session's text arrives byte for
// byte (characters cut by reads and joins included), and its exit after it.
TEST(DeliveryQueue, SessionsFloodingAtOnceArriveByteExact) {
  pty::testing::TempDir dir;
  std::vector<std::string> files, contents;
  for (int s = 0; s < 4; ++s) {
    std::string text;
    // Each file holds at least 3 MiB of lines with multibyte characters, so reads and joins cut
    // characters apart.
    for (int line = 0; text.size() < (3u << 20); ++line)
      text += "session " + std::to_string(s) + " line " + std::to_string(line) + " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n";
    contents.push_back(text);
    files.push_back(dir.write("f" + std::to_string(s), text));
  }
  SlowPage page;
  pty::testing::Harness t;
  // The sink is set before spawning, so no session's events bypass the page.
  t.app.events().set_sink(&page);
  std::vector<std::string> ids;
  for (int s = 0; s < 4; ++s) {
    // Raw output: the terminal adds no carriage returns.
    ids.push_back(t.spawn({{"command", "/bin/sh"},
                           {"args", {"-c", "stty raw -echo -opost; cat '" + files[s] + "'"}},
                           {"cols", 80},
                           {"rows", 24}}));
    t.app.events().listen("pty:" + ids.back() + ":output", 1);
    t.app.events().listen("pty:" + ids.back() + ":exit", 2);
  }
  // Sessions start only after both of their listeners are registered, so no early output goes
  // unheard.
  for (const auto& id : ids) t.start(id);
  for (const auto& id : ids) ASSERT_TRUE(t.wait_exit(id, 60000));
  // The exit event reaches the page after the process ends. Poll up to 300 × 20 ms = 6 s.
  for (int tries = 0; tries < 300; ++tries) {
    bool all = true;
    for (const auto& id : ids) all = all && !page.text("pty:" + id + ":exit").empty();
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto order = page.order();
  for (int s = 0; s < 4; ++s) {
    const std::string out = "pty:" + ids[s] + ":output", exit = "pty:" + ids[s] + ":exit";
    // Comparing with == keeps megabytes of text out of the failure message, which shows only the
    // sizes.
    EXPECT_TRUE(page.text(out) == contents[s]) << "session " << s << ": " << page.text(out).size() << " of "
                                               << contents[s].size() << " bytes";
    EXPECT_EQ(page.text(exit), "null");
    auto last_out = std::find(order.rbegin(), order.rend(), out);
    auto the_exit = std::find(order.rbegin(), order.rend(), exit);
    // Both are searched from the end, so a smaller reverse distance means the exit came after the
    // last output.
    EXPECT_LT(the_exit - order.rbegin(), last_out - order.rbegin()) << "exit after the last output";
    EXPECT_EQ(std::count(order.begin(), order.end(), exit), 1);
  }
  // From here on, nothing more is posted to page.
  t.app.events().set_sink(nullptr);
}

}  // namespace

TEST(DeliveryQueue, TakingSmallItemsLeavesBulkAndKeepsEachLanesOrder) {
  DeliveryQueue q;
  // An empty queue yields nothing.
  EXPECT_TRUE(q.take_small().empty());
  // One lane: small, small, bulk, small. Only the two at the head may pass:
  // the last one must not overtake the bulk before it.
  q.push(output("a", "one"));
  // An answer counts as small.
  q.push(answer(7));
  // It is pushed from the same thread, so it shares the lane despite being session b.
  q.push(output("b", std::string(64 << 10, 'x')));
  q.push(output("a", "two"));
  auto small = q.take_small();
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].text, "one");
  EXPECT_EQ(small[1].call_id, 7u);
  EXPECT_TRUE(q.take_small().empty()) << "bulk heads the lane now";
  EXPECT_TRUE(q.ready(1)) << "the bulk is still counted as waiting";
  auto rest = q.take(1u << 20);
  // take drains what take_small left: the bulk, then "two", in lane order.
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].text.size(), 64u << 10);
  EXPECT_EQ(rest[1].text, "two");
  EXPECT_FALSE(q.ready(1));
}
