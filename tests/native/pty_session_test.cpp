// Running sessions: the gate, output events, input, resize and kill, on real
// pseudo terminals.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../fixtures/pty/harness.hpp"
#include "main/commands.hpp"
#include "platform/core/events.hpp"

namespace vantrel::pty {
namespace {

using testing::Harness;
using testing::strip_cr;

json sh(const std::string& script) {
  return {{"command", "/bin/sh"}, {"args", {"-c", script}}, {"cols", 80}, {"rows", 24}};
}
json program(const std::string& name, std::vector<std::string> args = {}) {
  return {{"command", name}, {"args", args}, {"cols", 80}, {"rows", 24}};
}

TEST(SessionLifecycle, UnknownIdsAreNotFoundExceptForKill) {
  Harness t;
  for (std::string id : {std::string("6f1d2c1e-0000-4000-8000-000000000000"), std::string("not-a-uuid"),
                         std::string(""), std::string("../x y")}) {
    const std::string want = "pty " + id + " not found";
    EXPECT_EQ(t.error_of(start_reader, {{"ptyId", id}}, "pty_start_reader"), want);
    EXPECT_EQ(t.error_of(write, {{"ptyId", id}, {"data", "x"}}, "pty_write"), want);
    EXPECT_EQ(t.error_of(resize, {{"ptyId", id}, {"cols", 10}, {"rows", 10}}, "pty_resize"), want);
    EXPECT_EQ(t.call(kill, {{"ptyId", id}}), nullptr);
  }
}

TEST(SessionLifecycle, ArgumentsOfTheControlCommands) {
  Harness t;
  struct Case {
    testing::Body body;
    const char* name;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {start_reader, "pty_start_reader", {{"pty_id", "x"}}, "command pty_start_reader missing required key ptyId"},
      {start_reader, "pty_start_reader", {{"ptyId", 7}}, "invalid args `ptyId` for command `pty_start_reader`: invalid type: integer `7`, expected a string"},
      {write, "pty_write", {{"ptyId", "x"}}, "command pty_write missing required key data"},
      {write, "pty_write", {{"ptyId", "x"}, {"data", {1}}}, "invalid args `data` for command `pty_write`: invalid type: sequence, expected a string"},
      {resize, "pty_resize", {{"ptyId", "x"}, {"cols", 10}}, "command pty_resize missing required key rows"},
      {resize, "pty_resize", {{"ptyId", "x"}, {"cols", 65536}, {"rows", 1}}, "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
      {kill, "pty_kill", json::object(), "command pty_kill missing required key ptyId"},
      {kill, "pty_kill", {{"ptyId", nullptr}}, "command pty_kill missing required key ptyId"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.error_of(c.body, c.args, c.name), c.error) << c.args.dump();
}

// Exactly one exit event, after the last output, once the session has left
// the map; afterwards the id is gone for every command.
TEST(SessionLifecycle, EndOfOutputRemovesTheSessionThenOneExitEvent) {
  Harness t;
  std::string id = t.spawn(sh("printf 'one '; printf two"));
  t.start(id);
  EXPECT_EQ(t.call(start_reader, {{"ptyId", id}}), nullptr);  // twice is harmless
  ASSERT_TRUE(t.wait_exit(id));
  auto events = t.events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().exit);
  int exits = 0;
  for (const auto& e : events) exits += e.exit;
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(t.output(id), "one two");

  const std::string gone = "pty " + id + " not found";
  EXPECT_EQ(t.error_of(write, {{"ptyId", id}, {"data", "x"}}, "pty_write"), gone);
  EXPECT_EQ(t.error_of(resize, {{"ptyId", id}, {"cols", 1}, {"rows", 1}}, "pty_resize"), gone);
  EXPECT_EQ(t.error_of(start_reader, {{"ptyId", id}}, "pty_start_reader"), gone);
  EXPECT_EQ(t.call(kill, {{"ptyId", id}}), nullptr);
  EXPECT_EQ(t.call(kill, {{"ptyId", id}}), nullptr);
  EXPECT_TRUE(t.map().wait_idle(5000));
  EXPECT_EQ(t.events(id).size(), events.size());
}

// Held sessions already take input and resizes; their output waits.
TEST(SessionLifecycle, NothingIsEmittedBeforeTheGateOpens) {
  Harness t;
  std::string done = t.spawn(sh("printf early"));
  std::string cat = t.spawn(sh("stty -echo; read line; stty size; printf 'got %s' \"$line\""));
  EXPECT_EQ(t.call(resize, {{"ptyId", cat}, {"cols", 0}, {"rows", 0}}), nullptr);
  t.send(cat, "hello\n");
  EXPECT_EQ(t.call(write, {{"ptyId", cat}, {"data", ""}}), nullptr);
  // Time for the children to write and the first one to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(t.total_events(), 0u);
  EXPECT_EQ(t.map().size(), 2u);

  t.start(done);
  t.start(cat);
  ASSERT_TRUE(t.wait_exit(done));
  ASSERT_TRUE(t.wait_exit(cat));
  EXPECT_EQ(t.output(done), "early");
  // The input may be echoed before the child turned echo off.
  std::string out = strip_cr(t.output(cat));
  EXPECT_TRUE(out == "1 1\ngot hello" || out == "hello\n1 1\ngot hello") << out;
}

TEST(SessionLifecycle, ResizeReachesTheProgram) {
  Harness t;
  std::string id = t.spawn(sh("stty -echo; echo ready; while read cmd; do stty size; done"));
  t.start(id);
  ASSERT_TRUE(t.wait_output(id, "ready\r\n"));
  struct Case {
    int cols, rows;
    const char* size;
  };
  for (const auto& c : {Case{100, 30, "30 100\n"}, Case{0, 0, "1 1\n"}, Case{65535, 65535, "65535 65535\n"}}) {
    size_t before = strip_cr(t.output(id)).size();
    EXPECT_EQ(t.call(resize, {{"ptyId", id}, {"cols", c.cols}, {"rows", c.rows}}), nullptr);
    t.send(id, "size\n");
    ASSERT_TRUE(t.wait_until([&] { return strip_cr(t.output_locked(id)).size() >= before + std::strlen(c.size); }, 10000));
    EXPECT_EQ(strip_cr(t.output(id)).substr(before), c.size);
  }
}

// Killing sessions whose gate never opened must not strand their threads.
TEST(SessionLifecycle, KillsBeforeStartLeaveNothingBehind) {
  Harness t;
  // Warm-up: first use of the machinery may open lasting descriptors.
  t.call(kill, {{"ptyId", t.spawn(program("true"))}});
  ASSERT_TRUE(t.map().wait_idle(10000));
  // The kernel drops an ended thread from /proc a moment after it ended.
  for (int i = 0; i < 100 && testing::thread_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int threads = testing::thread_count();
  const int fds = testing::fd_count();

  std::vector<pid_t> pids;
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(t.spawn(program("sleep", {"100"})));
    pids.push_back(*t.map().child_pid(ids.back()));
  }
  for (const auto& id : ids) EXPECT_EQ(t.call(kill, {{"ptyId", id}}), nullptr);
  EXPECT_EQ(t.map().size(), 0u);
  ASSERT_TRUE(t.map().wait_idle(10000));

  for (int i = 0; i < 100 && testing::thread_count() != threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::thread_count(), threads);
  EXPECT_EQ(testing::fd_count(), fds);
  for (pid_t pid : pids) EXPECT_FALSE(testing::process_exists(pid)) << pid;  // neither running nor a zombie
  EXPECT_EQ(t.total_events(), 0u);
}

std::optional<pid_t> background_pid(const std::string& output) {
  auto at = output.find("bg=");
  if (at == std::string::npos) return std::nullopt;
  return pid_t(std::stoi(output.substr(at + 3)));
}

TEST(SessionLifecycle, KillEndsASessionWhoseTerminalABackgroundJobHolds) {
  Harness t;
  std::string id = t.spawn(sh("trap '' HUP; sleep 30 & echo bg=$!; sleep 30"));
  t.start(id);
  ASSERT_TRUE(t.wait_output(id, "\n"));
  auto bg = background_pid(t.output(id));
  t.call(kill, {{"ptyId", id}});
  EXPECT_TRUE(t.wait_exit(id, 1000));
  if (bg) ::kill(*bg, SIGKILL);
}

// Not gone and not a zombie.
bool running(pid_t pid) {
  std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<pid_t> pids_after(const std::string& output, const std::string& mark) {
  std::vector<pid_t> out;
  for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
    out.push_back(pid_t(std::stoi(output.substr(at + mark.size()))));
  return out;
}

// Members of a session that have not ended (zombies have), or that have.
std::vector<pid_t> live_members(pid_t sid, bool zombies = false) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::read_text("/proc/" + name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid, pgrp, session;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
        session == sid && (state == 'Z') == zombies)
      out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

// A kill ends the child's whole session, as closing a terminal does, and
// answers once nothing of it can run again: jobs that ignore hang-ups, jobs in
// process groups of their own, many of them, jobs that left zombies behind
// (which stay in the session until reaped), a job that never stops forking.
// It answers once every member holds its SIGKILL, not after their exits.
TEST(SessionLifecycle, KillEndsEveryProcessOfTheSession) {
  struct Case {
    std::string name, script;
    size_t jobs, zombies = 0;
  };
  const std::vector<Case> cases = {
      {"a job that ignores hang-ups", "trap '' HUP; sleep 300 & echo bg=$!; echo done; sleep 300", 1},
      {"jobs in their own process groups", "set -m; for i in 1 2 3; do sleep 300 & echo bg=$!; done; echo done; wait", 3},
      {"many jobs", "for i in $(seq 40); do (trap '' HUP TERM; sleep 300) & echo bg=$!; done; echo done; wait", 40},
      // Each job execs without reaping the child it started.
      {"jobs that left zombies", "for i in 1 2 3; do sh -c 'true & exec sleep 300' & echo bg=$!; done; echo done; wait", 3, 3},
      {"a job that keeps forking", "(trap '' HUP; while :; do /bin/true; done) & echo bg=$!; echo done; wait", 1},
  };
  for (const auto& c : cases) {
    Harness t;
    std::string id = t.spawn(sh(c.script));
    const pid_t sid = *t.map().child_pid(id);
    t.start(id);
    ASSERT_TRUE(t.wait_output(id, "done")) << c.name;
    auto jobs = pids_after(t.output(id), "bg=");
    ASSERT_EQ(jobs.size(), c.jobs) << c.name;
    ASSERT_FALSE(live_members(sid).empty()) << c.name;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         live_members(sid, true).size() < c.zombies && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(live_members(sid, true).size(), c.zombies) << c.name;
    t.call(kill, {{"ptyId", id}});
    // Nothing waited for: once the answer comes no member runs again.
    std::vector<pid_t> outlived;
    for (pid_t pid : live_members(sid))
      if (!testing::dying(pid)) outlived.push_back(pid);
    for (pid_t pid : jobs)
      if (!testing::dying(pid)) outlived.push_back(pid);
    EXPECT_TRUE(outlived.empty()) << c.name << ": " << outlived.size() << " members outlived the kill, first "
                                  << outlived[0];
    for (pid_t pid : outlived) ::kill(pid, SIGKILL);
    // And the kernel ends them soon after.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !live_members(sid).empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(live_members(sid).empty()) << c.name;
    for (pid_t pid : jobs) EXPECT_FALSE(running(pid)) << c.name << ": job " << pid;
    EXPECT_TRUE(t.wait_exit(id, 5000)) << c.name;
  }
}

// A child that ends before the page listens is reaped while it waits; its
// output still comes once the page listens.
TEST(SessionLifecycle, AChildEndedBeforeTheGateIsNoZombie) {
  Harness t;
  std::string id = t.spawn(sh("echo early"));
  auto pid = t.map().child_pid(id);
  ASSERT_TRUE(pid);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !testing::process_exists(*pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended child was left a zombie";
  EXPECT_EQ(t.map().size(), 1u);
  t.start(id);
  EXPECT_TRUE(t.wait_exit(id));
  EXPECT_NE(t.output(id).find("early"), std::string::npos);
}

// Terminals belong to the page document that started them: a new document
// ends them, and a spawn that finishes after its document left is ended.
TEST(SessionLifecycle, ANewDocumentEndsTheOldOnesSessions) {
  Harness t;
  std::string held = t.spawn(program("sleep", {"300"}));
  std::string streaming = t.spawn(program("sleep", {"300"}));
  t.start(streaming);
  auto pids = std::vector<pid_t>{*t.map().child_pid(held), *t.map().child_pid(streaming)};
  t.app.new_document();
  EXPECT_EQ(t.map().size(), 0u);
  EXPECT_TRUE(t.wait_exit(streaming, 5000));
  EXPECT_TRUE(t.map().wait_idle(5000));
  for (pid_t pid : pids) EXPECT_FALSE(testing::process_exists(pid));

  // The harness's calls carry the first document.
  t.spawn(program("sleep", {"300"}));
  EXPECT_EQ(t.map().size(), 0u);
  EXPECT_TRUE(t.map().wait_idle(5000));
}

// A child that exits while a job it left behind keeps the terminal open:
// the output never ends by itself, the child's exit ends the session.
TEST(SessionLifecycle, ChildExitEndsTheSessionDespiteABackgroundJob) {
  Harness t;
  std::string id = t.spawn(sh("trap '' HUP; sleep 30 & echo bg=$!; printf 'last words'"));
  auto pid = *t.map().child_pid(id);
  t.start(id);
  ASSERT_TRUE(t.wait_exit(id, 10000));
  std::string out = t.output(id);
  EXPECT_NE(out.find("last words"), std::string::npos) << out;
  EXPECT_TRUE(t.events(id).back().exit);
  EXPECT_EQ(t.map().size(), 0u);
  if (auto bg = background_pid(out)) ::kill(*bg, SIGKILL);
  EXPECT_TRUE(t.map().wait_idle(5000));
  EXPECT_FALSE(testing::process_exists(pid));
}

// Characters split across reads arrive whole.
TEST(SessionOutput, MultiByteCharactersAreNeverSplit) {
  Harness t;
  std::string id = t.spawn(sh("yes '€' | head -n 200000 | tr -d '\\n'"));
  t.start(id);
  ASSERT_TRUE(t.wait_exit(id, 60000));
  std::string out = t.output(id);
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(out.size(), 600000u);
  size_t euros = 0;
  for (size_t at = 0; (at = out.find("€", at)) != std::string::npos; at += 3) ++euros;
  EXPECT_EQ(euros, 200000u);
  // Each event is whole text on its own, though reads split characters.
  size_t chunks = 0;
  for (const auto& e : t.events(id))
    if (!e.exit) {
      ++chunks;
      EXPECT_EQ(e.text.size() % 3, 0u);
    }
  EXPECT_GT(chunks, 1u);
}

TEST(SessionOutput, UnfinishedCharacterAtTheEndIsOneReplacement) {
  Harness t;
  EXPECT_EQ(t.run(sh("printf 'a\\342\\202'")), "a\xEF\xBF\xBD");
  EXPECT_EQ(t.run(sh("printf 'b\\377c'")), "b\xEF\xBF\xBD" "c");
}

// The page's keystrokes, sent as separate calls through the command table,
// reach the program in order.
TEST(SessionInput, TenThousandSingleCharacterWritesArriveInOrder) {
  testing::TempDir dir;
  const std::string file = dir.path() + "/received";
  Harness t;
  std::string id = t.spawn({{"command", "/bin/sh"},
                            {"args", {"-c", "stty raw -echo; echo ready; head -c 10000 > \"$1\"; echo done", "sh", file}},
                            {"cols", 80},
                            {"rows", 24}});
  t.start(id);
  ASSERT_TRUE(t.wait_output(id, "ready"));

  std::string sent;
  std::atomic<int> ok{0}, failed{0};
  for (int i = 0; i < 10000; ++i) {
    char c = "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7 + i / 36) % 36];
    sent += c;
    platform::Invocation inv;
    inv.name = "pty_write";
    inv.args = testing::as_from_page({{"ptyId", id}, {"data", std::string(1, c)}});
    inv.responder = platform::Responder([&](bool success, json) { (success ? ok : failed).fetch_add(1); });
    ASSERT_TRUE(app::invoke_handler(t.app, inv));
  }
  ASSERT_TRUE(t.wait_output(id, "done", 30000));
  EXPECT_EQ(testing::read_text(file), sent);
  EXPECT_TRUE(t.wait_until([&] { return ok.load() == 10000; }, 10000));
  EXPECT_EQ(failed.load(), 0);
}

// One program that does not read its input must not hold up the others.
TEST(SessionInput, AStuckSessionDoesNotDelayOthers) {
  Harness t;
  std::string stuck = t.spawn(program("sleep", {"600"}));
  t.start(stuck);
  const std::string line = std::string(1023, 'x') + "\n";
  std::string paste;
  while (paste.size() < 32 * 1024) paste += line;
  for (int i = 0; i < 16; ++i) t.send(stuck, paste);  // 512 KiB: far beyond what the terminal buffers

  std::string shell = t.spawn(sh("stty -echo; while read cmd; do eval \"$cmd\"; done"));
  t.start(shell);
  t.send(shell, "echo pi''ng\n");
  EXPECT_TRUE(t.wait_output(shell, "ping", 10000));
  EXPECT_EQ(t.call(resize, {{"ptyId", shell}, {"cols", 90}, {"rows", 20}}), nullptr);
  t.send(shell, "stty size\n");
  EXPECT_TRUE(t.wait_output(shell, "20 90", 10000));
  EXPECT_EQ(strip_cr(t.run(sh("printf fresh"), 10000)), "fresh");

  // Queued input has a bound; past it the page hears so.
  std::optional<std::string> err;
  for (int i = 0; i < 400 && !err; ++i) err = t.error_of(write, {{"ptyId", stuck}, {"data", paste}}, "pty_write");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "pty write failed: input queue full: the program is not reading its input");

  // A kill drops what is still queued and ends the session at once.
  EXPECT_EQ(t.call(kill, {{"ptyId", stuck}}), nullptr);
  EXPECT_TRUE(t.wait_exit(stuck, 5000));
}

// A page that does not take its events makes the child wait.
class HoldingSink : public platform::PageSink {
 public:
  void post(platform::Delivery d) override {
    std::lock_guard lock(mutex);
    for (auto& fn : d.delivered) held.push_back(std::move(fn));
  }
  void deliver_all() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(held);
    }
    for (auto& fn : now)
      if (fn) fn();
  }
  std::mutex mutex;
  std::vector<std::function<void()>> held;
};

TEST(SessionOutput, BytesInFlightToThePageAreBounded) {
  HoldingSink sink;
  Harness t;
  t.app.events().set_sink(&sink);
  std::string id = t.spawn(program("yes", {"flood"}));
  t.app.events().listen("pty:" + id + ":output", 1);
  t.start(id);

  ASSERT_TRUE(t.wait_until([&] { return t.output_locked(id).size() >= kMaxBytesInFlight; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t stalled = t.output(id).size();
  EXPECT_LE(stalled, kMaxBytesInFlight + PTY_READ_CHUNK + 3);

  sink.deliver_all();
  EXPECT_TRUE(t.wait_until([&] { return t.output_locked(id).size() > stalled + PTY_READ_CHUNK; }, 30000));
  t.call(kill, {{"ptyId", id}});
  EXPECT_TRUE(t.wait_exit(id));
  t.map().wait_idle(10000);
  sink.deliver_all();
  t.app.events().set_sink(nullptr);
}


// A page that acknowledges what it has written holds the session to a few
// hundred KB ahead of it, loses nothing and reorders nothing; a session
// whose page stops acknowledging holds up no other.
TEST(SessionOutput, AcknowledgedOutputIsHeldNearTheHighMark) {
  Harness t;
  auto ack = [&](const std::string& id, size_t total) {
    t.call(start_reader, {{"ptyId", id}, {"consumed", total}}, "pty_start_reader");
  };
  std::string stuck = t.spawn(program("yes", {"flood"}));
  ack(stuck, 0);
  ASSERT_TRUE(t.wait_until([&] { return t.output_locked(stuck).size() >= kFlowHighMark; }, 30000));

  // 600,000 numbered lines (about 4.5 MB), taken as they come.
  std::string seq = t.spawn(program("seq", {"600000"}));
  ack(seq, 0);
  size_t taken = 0;
  for (;;) {
    size_t now = 0;
    bool ended = false;
    t.wait_until(
        [&] {
          now = t.output_locked(seq).size();
          ended = t.exits_locked(seq) > 0;
          return ended || now > taken;
        },
        30000);
    if (now == taken && !ended) FAIL() << "the acknowledged session stalled at " << taken;
    EXPECT_LT(now - taken, kFlowHighMark + PTY_READ_CHUNK);
    taken = now;
    if (ended) break;
    // The session may end meanwhile: then the count has nobody to reach.
    t.error_of(start_reader, {{"ptyId", seq}, {"consumed", taken}}, "pty_start_reader");
  }
  std::string want;
  for (int i = 1; i <= 600000; ++i) want += std::to_string(i) + "\r\n";
  EXPECT_EQ(t.output(seq), want);

  // Meanwhile the stuck one read no further than the mark allows.
  const size_t stalled = t.output(stuck).size();
  EXPECT_LT(stalled, kFlowHighMark + PTY_READ_CHUNK);
  // It goes on once the page has drained it below the low mark; an older,
  // smaller count arriving late changes nothing.
  ack(stuck, stalled - kFlowLowMark);
  ack(stuck, 0);
  ack(stuck, stalled - kFlowLowMark + 1);
  EXPECT_TRUE(t.wait_until([&] { return t.output_locked(stuck).size() > stalled; }, 30000));
  EXPECT_EQ(t.error_of(start_reader, {{"ptyId", stuck}, {"consumed", -1}}, "pty_start_reader"),
            "invalid args `consumed` for command `pty_start_reader`: invalid value: integer `-1`, expected u64");
  t.call(kill, {{"ptyId", stuck}});
  EXPECT_TRUE(t.wait_exit(stuck));
}

TEST(SessionOutput, Utf16UnitsOfOutput) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC!", 2}, {"\xF0\x9F\x98\x80", 2}, {"\xEF\xBF\xBDx", 2}};
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace vantrel::pty
