// The command road without a window: key check, routing, argument texts,
// event order, the embedded files and the invoke key.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "main/commands.hpp"
#include "main/invoke_key.hpp"
#include "main/setup.hpp"
#include "platform/core/args.hpp"
#include "platform/core/assets.hpp"
#include "platform/core/delivery.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"

using namespace vantrel;
using namespace vantrel::platform;

namespace {

// Collects what the host would hand the page.
struct RecordingSink : PageSink {
  // The mutex guards items because posts come from several emitter threads in the event ordering
  // test.
  std::mutex m;
  std::vector<Delivery> items;
  void post(Delivery d) override {
    // The delivered callbacks are moved out first and run after the lock is released. A callback
    // that posts again or calls take() therefore does not deadlock on m. Each non-empty callback
    // runs once per post.
    std::vector<std::function<void()>> done = std::move(d.delivered);
    {
      std::lock_guard lock(m);
      items.push_back(std::move(d));
    }
    for (auto& fn : done)
      if (fn) fn();
  }
  // Hands over everything collected and leaves the list empty, so each take sees only what arrived
  // since the one before.
  std::vector<Delivery> take() {
    std::lock_guard lock(m);
    return std::exchange(items, {});
  }
};

// Deliveries flagged text_payload carry their value in text. Wrapping that as a JSON string lets
// tests compare both kinds the same way.
json payload_of(const Delivery& d) { return d.text_payload ? json(d.text) : d.payload; }

// The version set here, "0.99.16", is what every plugin:app|version call answers in these tests.
std::shared_ptr<AppContext> test_context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = "test.vantrel.road";
  ctx->product.version = "0.99.16";
  ctx->grant = default_grant();
  return ctx;
}

// settled stays false if the responder was not called before route_call returned.
struct Answer {
  bool settled = false;
  bool ok = false;
  json value;
};

// The origin is the app's own index page, so calls pass the grant's own-origin check;
// GrantNeedsTheMainWindowAndOwnOrigin swaps in a foreign one.
Answer call(App& app, const std::string& name, json args) {
  Answer a;
  Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  inv.origin = kAppOrigin + std::string("/index.html");
  inv.responder = Responder([&](bool ok, json v) {
    a.settled = true;
    a.ok = ok;
    a.value = std::move(v);
  });
  route_call(app, inv);
  return a;
}

// A 32-character document token, sent as the "gen" field and echoed back on answers and events.
const std::string kDoc = "0123456789abcdef0123456789abcdef";

// A message as the road script builds it: header line, then the arguments.
std::string raw_message(const std::string& key, const std::string& cmd, const std::string& args, uint64_t id,
                        const std::string& doc = kDoc) {
  // The header is one JSON line holding key, gen, id and cmd; the arguments follow the newline as
  // raw text. That lets tests send argument texts that are not valid JSON.
  return json{{"key", key}, {"gen", doc}, {"id", id}, {"cmd", cmd}}.dump() + "\n" + args;
}
std::string message(const std::string& key, const std::string& cmd, json args, uint64_t id) {
  return raw_message(key, cmd, args.dump(), id);
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_context(test_context());
    app.set_command_handler(app::invoke_handler);
    services::register_builtin(app);
    // The sink is set on the event hub, so emitted events land in the same list that
    // route_page_message posts answers to.
    app.events().set_sink(&sink);
  }
  App app;
  RecordingSink sink;
  // The 20-character key a message's "key" field must match exactly.
  const std::string key = "abcdefghijklmnopqrst";
  const std::string page = std::string(kAppOrigin) + "/index.html";
};

TEST_F(Road, WrongOrMissingKeyIsDroppedUnanswered) {
  for (const std::string& text : {
           // The cases are a key differing only in case, a 19-character prefix of the key, no key
           // at all and a numeric key. Each is dropped with nothing posted, not even a refusal,
           // though every one carries an id.
           message("ABCDEFGHIJKLMNOPQRST", "plugin:app|version", json::object(), 1),
           message("abcdefghijklmnopqrs", "plugin:app|version", json::object(), 2),
           json{{"cmd", "plugin:app|version"}, {"gen", kDoc}, {"id", 3}}.dump() + "\n{}",
           json{{"key", 5}, {"cmd", "plugin:app|version"}, {"gen", kDoc}, {"id", 4}}.dump() + "\n{}",
       }) {
    route_page_message(app, sink, key, text, page);
    EXPECT_TRUE(sink.take().empty()) << text;
  }
  // With the right key the same call is answered: call_id 9 and the gen token come back, with the
  // version as the value.
  route_page_message(app, sink, key, message(key, "plugin:app|version", json::object(), 9), page);
  auto items = sink.take();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Delivery::Kind::Answer);
  EXPECT_EQ(items[0].call_id, 9u);
  EXPECT_TRUE(items[0].ok);
  EXPECT_EQ(items[0].document, kDoc);
  EXPECT_EQ(payload_of(items[0]), json("0.99.16"));
}

TEST_F(Road, MalformedMessagesAndForeignPagesAreDropped) {
  // A well-formed header used both alone, with no arguments line, and after 5000 leading spaces.
  const std::string head = json{{"key", key}, {"gen", kDoc}, {"id", 1}, {"cmd", "plugin:app|version"}}.dump();
  // Cases cover empty and broken text, headers that are not objects, a non-string cmd, a missing
  // id or gen, a negative id, a header behind leading whitespace, pages of other origins and bytes
  // that are not valid UTF-8. None has an id the host will answer, so each posts nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", page},
      {"{", page},
      {"[1,2]\n{}", page},
      {"\"text\"\n{}", page},
      {head, page},  // no arguments line
      {json{{"key", key}, {"gen", kDoc}, {"cmd", 7}, {"id", 1}}.dump() + "\n{}", page},
      {json{{"key", key}, {"gen", kDoc}, {"cmd", "plugin:app|version"}}.dump() + "\n{}", page},
      {json{{"key", key}, {"cmd", "plugin:app|version"}, {"id", 1}}.dump() + "\n{}", page},
      {json{{"key", key}, {"gen", kDoc}, {"cmd", "plugin:app|version"}, {"id", -1}}.dump() + "\n{}", page},
      {std::string(5000, ' ') + head + "\n{}", page},
      {message(key, "plugin:app|version", json::object(), 1), "https://example.com/"},
      {message(key, "plugin:app|version", json::object(), 1), "vantrel-app://localhostevil/"},
      {std::string("\xff\xfe{\"key\"", 8), page},
  };
  for (const auto& [text, uri] : cases) {
    route_page_message(app, sink, key, text, uri);
    EXPECT_TRUE(sink.take().empty()) << text.substr(0, 200) << " from " << uri;
  }
}

// Hostile arguments get a clear refusal; the host stays up.
TEST_F(Road, HostileArgumentsAreRefusedWithAClearAnswer) {
  // Builds an object whose key "a" holds depth - 1 nested arrays, giving depth levels in all.
  // nested(3) is {"a":[[]]}: the object plus two arrays.
  auto nested = [](size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    std::string name, args, text;
  };
  const std::vector<Case> cases = {
      {"a million levels", nested(1000000),
       "invalid args `a` for command `plugin:event|emit`: nested deeper than 512 levels"},
      {"one level too deep", nested(513),
       "invalid args `a` for command `plugin:event|emit`: nested deeper than 512 levels"},
      {"a key twice", R"({"event":"x:y","event":"x:z"})",
       "invalid args `event` for command `plugin:event|emit`: duplicate field `event`"},
      {"a key twice deeper down", R"({"payload":{"k":1,"k":2},"event":"x:y"})",
       "invalid args `payload` for command `plugin:event|emit`: duplicate field `k`"},
      {"not an object", "[1]", "invalid args `args` for command `plugin:event|emit`: expected an object"},
      {"broken JSON", "{\"event\":", "invalid args `args` for command `plugin:event|emit`: "},
  };
  for (const auto& c : cases) {
    route_page_message(app, sink, key, raw_message(key, "plugin:event|emit", c.args, 5), page);
    auto items = sink.take();
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_FALSE(items[0].ok) << c.name;
    EXPECT_EQ(items[0].call_id, 5u) << c.name;
    EXPECT_EQ(payload_of(items[0]).get<std::string>().substr(0, c.text.size()), c.text) << c.name;
  }
  // 512 levels are still read.
  route_page_message(app, sink, key, raw_message(key, "plugin:event|emit", nested(512), 6), page);
  auto deep = sink.take();
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(payload_of(deep[0]), json("command plugin:event|emit missing required key event"));

  // Too large: refused before any parsing, on the road script's mark or by
  // the size itself.
  const std::string over = json{{"key", key}, {"gen", kDoc}, {"id", 7}, {"cmd", "x"}, {"over", true}}.dump() + "\n";
  route_page_message(app, sink, key, over, page);
  // One '[' past kMaxMessageBytes is refused on its size before any parsing, with the same text as
  // the marked message.
  route_page_message(app, sink, key, raw_message(key, "x", std::string(kMaxMessageBytes + 1, '['), 8), page);
  auto big = sink.take();
  ASSERT_EQ(big.size(), 2u);
  for (const auto& d : big)
    EXPECT_EQ(payload_of(d), json("invalid args `args` for command `x`: the message is larger than 64 MiB"));
}

TEST_F(Road, LoneSurrogatesInArgumentsBecomeReplacementCharacters) {
  // A listener on s:x for kDoc makes the emit deliver an event as well as an answer.
  app.events().listen("s:x", 3, kDoc);
  route_page_message(
      app, sink, key,
      raw_message(key, "plugin:event|emit", R"({"event":"s:x","payload":"a\ud800b\udc00c\ud83d\ude00\\ud800"})", 2), page);
  auto items = sink.take();
  // The event is posted before the answer to the emit call.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(payload_of(items[0]), json("a\xEF\xBF\xBD"
                                       "b\xEF\xBF\xBD"
                                       "c\xF0\x9F\x98\x80\\ud800"));
  EXPECT_TRUE(items[1].ok);
}

// Each page document has its own token: answers and events carry the
// caller's, and a new document starts with no listeners.
TEST_F(Road, AnswersAndEventsBelongToTheirDocument) {
  // A second document token: the same listen call from two documents gives two answers, each
  // carrying its own caller's token.
  const std::string other = "ffffffffffffffffffffffffffffffff";
  route_page_message(app, sink, key, raw_message(key, "plugin:event|listen", R"({"event":"d:x","handler":4})", 1, kDoc),
                     page);
  route_page_message(app, sink, key, raw_message(key, "plugin:event|listen", R"({"event":"d:x","handler":4})", 1, other),
                     page);
  auto answers = sink.take();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].document, kDoc);
  EXPECT_EQ(answers[1].document, other);
  // One emit reaches both documents as separate deliveries, each under its own token. Their order
  // is not fixed, so the documents are compared as a set.
  app.events().emit("d:x", 1);
  auto events = sink.take();
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> docs{events[0].document, events[1].document};
  EXPECT_EQ(docs, (std::set<std::string>{kDoc, other}));
  EXPECT_EQ(events[0].handlers, std::vector<uint64_t>{4});

  // new_document raises the epoch by one and drops every listener, so the emit below reaches no
  // one.
  const uint64_t before = app.document_epoch();
  app.new_document();
  EXPECT_EQ(app.document_epoch(), before + 1);
  app.events().emit("d:x", 2);
  EXPECT_TRUE(sink.take().empty());

  // A late call of a gone document has no effect; it is refused (the page
  // there now ignores the answer), never left pending. The new document's
  // calls are served.
  route_page_message(app, sink, key, raw_message(key, "plugin:event|listen", R"({"event":"d:x","handler":4})", 2, kDoc),
                     page);
  // The late call from kDoc is answered with a refusal that still carries kDoc, so it is never
  // left pending.
  auto refused = sink.take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].document, kDoc);
  EXPECT_FALSE(refused[0].ok);
  EXPECT_EQ(refused[0].payload, json("the page that made this call is gone"));
  // The refused listen registered nothing: this emit is not delivered.
  app.events().emit("d:x", 3);
  EXPECT_TRUE(sink.take().empty());
  const std::string fresh = "abababababababababababababababab";
  // After new_document, a token the host has not seen before is served.
  route_page_message(app, sink, key, raw_message(key, "plugin:app|version", "{}", 1, fresh), page);
  auto now = sink.take();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].document, fresh);
}

// The new page may be heard from before its commit reaches the host: it is
// not the page that went, and keeps what it set up; the old page's calls
// until the commit are served, its later ones refused.
TEST_F(Road, ANewPageHeardBeforeItsCommitIsServed) {
  const std::string fresh = "abababababababababababababababab";
  // True only when the call gives exactly one answer and that answer is ok.
  auto listen = [&](const std::string& doc, uint64_t id) {
    route_page_message(app, sink, key, raw_message(key, "plugin:event|listen", R"({"event":"n:x","handler":4})", id, doc),
                       page);
    auto a = sink.take();
    return a.size() == 1 && a[0].ok;
  };
  ASSERT_TRUE(listen(kDoc, 1));
  // After navigation_started the old page's calls are still served until the commit.
  app.navigation_started();
  EXPECT_TRUE(listen(kDoc, 2));    // the old page lives on until the commit
  EXPECT_TRUE(listen(fresh, 1));   // the new one, early
  // The commit retires kDoc but keeps fresh, which was heard from before it, together with its
  // listener.
  app.new_document();
  EXPECT_FALSE(listen(kDoc, 3));
  EXPECT_TRUE(listen(fresh, 2));
  app.events().emit("n:x", 1);
  auto events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].document, fresh);
  // fresh listened twice, with ids 1 and 2, so one delivery carries handler 4 twice.
  EXPECT_EQ(events[0].handlers, (std::vector<uint64_t>{4, 4}));

  // A navigation that ends without a commit leaves the page as it was: a
  // later commit retires it with everything it set up.
  const std::string third = "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd";
  // A navigation that ends without a commit changes nothing. third is then served, and the next
  // commit retires fresh and third alike, listeners included.
  app.navigation_started();
  app.navigation_ended();
  EXPECT_TRUE(listen(third, 1));
  app.navigation_started();
  app.new_document();
  EXPECT_FALSE(listen(fresh, 3));
  EXPECT_FALSE(listen(third, 2));
  app.events().emit("n:x", 2);
  EXPECT_TRUE(sink.take().empty());
}

// Calls made together come in one message: each is routed as if it had come
// alone, in the order made; one broken call costs only itself, and the
// key is the message's.
TEST_F(Road, CallsOfOneMessageAreEachRoutedInOrder) {
  // Per-call headers carry no key: within a batch the key sits only in the first line.
  auto call_line = [](const std::string& cmd, uint64_t id, const std::string& args, const std::string& doc = kDoc) {
    return json{{"gen", doc}, {"id", id}, {"cmd", cmd}}.dump() + "\n" + args;
  };
  const std::string gone = "ffffffffffffffffffffffffffffffff";
  // Makes `gone` a document that new_document then retires; take() discards its answer.
  route_page_message(app, sink, key, raw_message(key, "plugin:app|version", "{}", 1, gone), page);
  app.new_document();
  sink.take();
  const std::vector<std::string> calls = {
      call_line("plugin:app|version", 11, "{}"),
      call_line("no_such_command", 12, "{}"),
      "{not a header",  // dropped: no id to answer
      "{}",
      call_line("plugin:event|emit", 13, R"({"event":"x:y","event":"x:z"})"),
      call_line("plugin:shell|spawn", 14, "{}"),
      call_line("plugin:app|version", 15, "{}", gone),
      json{{"gen", kDoc}, {"id", 16}, {"cmd", "x"}, {"over", true}}.dump() + "\n",
      call_line("plugin:app|version", 17, ""),
  };
  // The batch header holds the key and a call count ahead of the calls.
  std::string text = json{{"key", key}, {"batch", 8}}.dump();
  for (const auto& c : calls) text += "\n" + c;
  route_page_message(app, sink, key, text, page);
  auto items = sink.take();
  struct Want {
    uint64_t id;
    bool ok;
    std::string value;
  };
  const std::vector<Want> want = {
      {11, true, "0.99.16"},
      {12, false, "Command no_such_command not found"},
      {13, false, "invalid args `event` for command `plugin:event|emit`: duplicate field `event`"},
      {14, false, "Command plugin:shell|spawn not allowed by ACL"},
      {15, false, "the page that made this call is gone"},
      {16, false, "invalid args `args` for command `x`: the message is larger than 64 MiB"},
      {17, true, "0.99.16"},
  };
  // Answers come in call order. Each broken call gets its own refusal and does not stop the ones
  // after it; the two entries with no usable header get no answer.
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].call_id, want[i].id);
    EXPECT_EQ(items[i].ok, want[i].ok) << want[i].id;
    EXPECT_EQ(payload_of(items[i]), json(want[i].value)) << want[i].id;
  }

  // Without the key, or with the wrong one, none of them runs or is answered.
  for (const std::string& k : {std::string(), std::string("wrong")}) {
    std::string bad = (k.empty() ? json{{"batch", 1}} : json{{"key", k}, {"batch", 1}}).dump() + "\n" +
                      call_line("plugin:app|version", 21, "{}");
    route_page_message(app, sink, key, bad, page);
  }
  // A count beyond the calls there are ends with the last one.
  route_page_message(app, sink, key, json{{"key", key}, {"batch", 9}}.dump() + "\n" + call_line("plugin:app|version", 22, "{}"),
                     page);
  // Only call 22 is in the sink. Nothing was taken since the keyless and wrong-key batches, so
  // those posted nothing.
  auto rest = sink.take();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].call_id, 22u);
}

TEST_F(Road, NamesRouteExactly) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Unknown names, names differing only in case and a name with a trailing space are "not found".
  // Names of the plugin: form that are not granted, including ones no plugin has, get the ACL text
  // instead.
  const std::vector<Case> cases = {
      {"no_such_command", "Command no_such_command not found"},
      {"PTY_SPAWN", "Command PTY_SPAWN not found"},
      {"pty_spawn ", "Command pty_spawn  not found"},
      {"plugin:shell|spawn", "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:shell|kill", "Command plugin:shell|kill not allowed by ACL"},
      {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:FS|read_text_file", "Command plugin:FS|read_text_file not allowed by ACL"},
      {"plugin:fs|read_text_file_x", "Command plugin:fs|read_text_file_x not allowed by ACL"},
      {"plugin:fs", "Command plugin:fs not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a = call(app, c.name, json::object());
    // Every refusal is settled before route_call returns.
    EXPECT_TRUE(a.settled) << c.name;
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, json(c.text)) << c.name;
  }
}

TEST_F(Road, GrantNeedsTheMainWindowAndOwnOrigin) {
  const auto& grant = app.context().grant;
  // The default grant holds exactly 125 command names, so adding or removing one changes this
  // count.
  EXPECT_EQ(grant.allowed.size(), 125u);
  // allows takes the command, the window label and whether the caller is of the app's own origin;
  // all three must fit.
  EXPECT_TRUE(grant.allows("plugin:app|version", "main", true));
  EXPECT_FALSE(grant.allows("plugin:app|version", "other", true));
  EXPECT_FALSE(grant.allows("plugin:app|version", "main", false));
  Answer a;
  Invocation inv;
  inv.name = "plugin:app|version";
  // A foreign origin makes route_call refuse with the same ACL text as a command that is not
  // granted.
  inv.origin = "https://example.com";
  inv.responder = Responder([&](bool ok, json v) { a = {true, ok, v}; });
  route_call(app, inv);
  EXPECT_EQ(a.value, json("Command plugin:app|version not allowed by ACL"));
}

TEST(Args, ReadersGiveTheRoadsTexts) {
  Invocation inv;
  inv.name = "pty_resize";
  // The arguments mix a string, a negative number, a numeric string, a number above 65535 and a
  // null.
  inv.args = {{"pty_id", "x"}, {"cols", -3}, {"rows", "9"}, {"big", 70000}, {"n", nullptr}};
  auto text_of = [&](auto fn) {
    try {
      fn();
    } catch (const CommandError& e) {
      return e.text;
    }
    return std::string("no error");
  };
  // Keys are looked up exactly: ptyId is missing even though pty_id is present.
  EXPECT_EQ(text_of([&] { args::str(inv, "ptyId"); }), "command pty_resize missing required key ptyId");
  // A null value counts as missing for a required string.
  EXPECT_EQ(text_of([&] { args::str(inv, "n"); }), "command pty_resize missing required key n");
  EXPECT_EQ(text_of([&] { args::u16(inv, "cols"); }),
            "invalid args `cols` for command `pty_resize`: invalid value: integer `-3`, expected u16");
  EXPECT_EQ(text_of([&] { args::u16(inv, "rows"); }),
            "invalid args `rows` for command `pty_resize`: invalid type: string \"9\", expected u16");
  EXPECT_EQ(text_of([&] { args::u16(inv, "big"); }),
            "invalid args `big` for command `pty_resize`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(text_of([&] { args::str(inv, "pty_id"); }), "no error");
  // opt_str gives an empty optional for a null and for an absent key alike.
  EXPECT_FALSE(args::opt_str(inv, "n").has_value());
  EXPECT_FALSE(args::opt_str(inv, "absent").has_value());

  // When args is not an object, every key counts as missing.
  Invocation not_object;
  not_object.name = "corvin_send";
  not_object.args = json::array();
  EXPECT_EQ(text_of([&] { args::str(not_object, "line"); }), "command corvin_send missing required key line");
}

TEST(Events, OneEmitterKeepsItsOrderAmongOthers) {
  RecordingSink sink;
  EventHub hub(&sink);
  // Four threads each emit 2000 events on their own name, with the payloads counting up from 0.
  constexpr int kThreads = 4, kEach = 2000;
  for (int t = 0; t < kThreads; ++t) hub.listen("order:" + std::to_string(t), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) hub.emit("order:" + std::to_string(t), i);
    });
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  auto items = sink.take();
  // Every emit is delivered: 4 × 2000 = 8000 items.
  ASSERT_EQ(items.size(), size_t(kThreads * kEach));
  for (const auto& d : items) {
    // substr(6) skips "order:", leaving the thread number.
    int t = std::stoi(d.name.substr(6));
    // Threads interleave, but each thread's payloads arrive as 0, 1, 2 and so on, in its own
    // order.
    ASSERT_EQ(d.payload.get<int>(), next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST(Events, ListenersAddedLaterSeeNothingEarlier) {
  RecordingSink sink;
  EventHub hub(&sink);
  // With no listener the event is not delivered, and it is not held for listeners added later.
  hub.emit("late:x", "before");
  EXPECT_TRUE(sink.take().empty());
  // listen answers the id that unlisten needs to remove this listener.
  uint64_t id = hub.listen("late:x", 7);
  hub.emit("late:x", "after");
  auto s = sink.take();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].payload, json("after"));
  hub.unlisten("late:x", id);
  hub.emit("late:x", "gone");
  EXPECT_TRUE(sink.take().empty());
  // Names containing colons, hyphens and "://" are valid; a name with a space and the empty name
  // are not.
  EXPECT_TRUE(EventHub::valid_name("pty:1b4e28ba-2fa1-11d2-883f-0016d3cca427:output"));
  EXPECT_TRUE(EventHub::valid_name("deep-link://new-url"));
  EXPECT_FALSE(EventHub::valid_name("bad name"));
  EXPECT_FALSE(EventHub::valid_name(""));
}

// A table of three files compressed here, served by the rules of the host.
class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    add("/assets/app.css", "body{}");
    add("/assets/app.js", "console.log(1)");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<div id=\"root\"></div>");
    add("/m.wasm", std::string("\0asm", 4));
    // Entries are sorted by path, compared byte by byte as string_views, before the table is built
    // from them.
    std::sort(entries.begin(), entries.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return std::string_view(a.path) < b.path; });
    // The table points into blob's buffer. The in-place edit of blob in
    // CorruptDataIsAnErrorNotACrash is therefore seen by table.get, and growing blob after this
    // line could move the buffer.
    table = AssetTable(entries, reinterpret_cast<const unsigned char*>(blob.data()));
  }
  void add(const char* path, const std::string& plain) {
    // The compressor's worst-case size plus headroom. BrotliEncoderCompress then sets size to the
    // bytes it actually wrote.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    // Each entry holds the path, its offset in blob, the compressed size and the plain size.
    entries.push_back({path, uint32_t(blob.size()), uint32_t(size), uint32_t(plain.size())});
    // Only the bytes actually written are appended, so the next entry's offset starts right after
    // them.
    blob += out.substr(0, size);
  }
  std::string blob;
  std::vector<AssetEntry> entries;
  AssetTable table;
};

TEST_F(Assets, LookupFallbacksAndTypes) {
  struct Case {
    std::string request, served, type;
  };
  // Per the cases, the root and the empty path serve index.html. Query, fragment and a trailing
  // slash are ignored, a folder serves its index.html, dot segments and encoded dots are resolved,
  // and unknown paths or an encoded NUL fall back to /index.html.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/app.css?v=2", "/assets/app.css", "text/css"},
      {"/assets/app.css#top", "/assets/app.css", "text/css"},
      {"/assets/app.css/", "/assets/app.css", "text/css"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/m.wasm", "/m.wasm", "application/wasm"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/nothing/here", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/assets/app%2Ecss", "/assets/app.css", "text/css"},
      {"/assets/app.css%00", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    // serve_asset gives no result only when nothing at all can be served, so every case must get
    // one.
    auto r = serve_asset(table, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
  }
  EXPECT_EQ(serve_asset(table, "/assets/app.js")->body, "console.log(1)");
  EXPECT_EQ(serve_asset(table, "/m.wasm")->body, std::string("\0asm", 4));
}

TEST_F(Assets, CorruptDataIsAnErrorNotACrash) {
  // Flipping two bytes of the first entry's compressed data makes its decoding fail. get throws
  // runtime_error instead of crashing, and an unknown path gives an empty optional.
  blob[entries[0].offset] ^= 0x5a;
  blob[entries[0].offset + 1] ^= 0x33;
  EXPECT_THROW(table.get(entries[0].path), std::runtime_error);
  EXPECT_FALSE(table.get("/missing").has_value());
}

TEST(InvokeKey, Z85OfKnownBytesAndFreshKeys) {
  // The reference vector of the Z85 encoding.
  std::array<uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Z85 turns every 4 bytes into 5 characters, so 16 bytes become 20.
  EXPECT_EQ(app::z85_encode(bytes), "HelloWorldHelloWorld");
  std::set<std::string> keys;
  // The 85 characters of the Z85 alphabet; every drawn key must use only these.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (int i = 0; i < 50; ++i) {
    // Each key is 20 characters, the Z85 form of 16 bytes, and all 50 draws must differ.
    std::string k = app::draw_invoke_key();
    EXPECT_EQ(k.size(), 20u);
    EXPECT_EQ(k.find_first_not_of(alphabet), std::string::npos) << k;
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(Console, DeepLinkSecretsAreRedacted) {
  struct Case {
    std::string in, out;
  };
  // Only vantrel links, matched without regard to case, lose the query or fragment to <redacted>.
  // A vantrel link with neither stays as written, and other schemes or names merely ending in
  // "vantrel" are left untouched.
  const std::vector<Case> cases = {
      {R"(argv=["/bin/x", "vantrel://auth/callback?access_token=A&refresh_token=R"])",
       R"(argv=["/bin/x", "vantrel://auth/callback?<redacted>"])"},
      {R"(["VANTREL://auth/callback#access_token=A&refresh_token=R"])", R"(["VANTREL://auth/callback#<redacted>"])"},
      {R"(["vantrel://auth/callback"])", R"(["vantrel://auth/callback"])"},
      {R"(["https://x.test/?access_token=A"])", R"(["https://x.test/?access_token=A"])"},
      {R"(["notvantrel://a?b"])", R"(["notvantrel://a?b"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::redact_deep_links(c.in), c.out) << c.in;
}

TEST(Responder, SettlesOnce) {
  int calls = 0;
  Responder r([&](bool, json) { ++calls; });
  // The copy shares the original's settle state. Eight threads call resolve on one and reject_text
  // on the other, yet the callback runs once in all.
  Responder copy = r;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { copy.resolve(1); r.reject_text("x"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace
