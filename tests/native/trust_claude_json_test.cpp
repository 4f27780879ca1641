// Project trust in ~/.claude.json: other content and its order kept, the file's
// mode kept, the file replaced whole or not at all, and the trust kept while
// Claude Code processes save the same file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

// The command answers from a task thread: waited for here.
CallResult call_async(const std::string& name, json args) {
  // The promise is held by a shared_ptr, so the responder can still set it safely if the wait
  // below times out and this function has already returned.
  auto answer = std::make_shared<std::promise<CallResult>>();
  auto future = answer->get_future();
  vantrel::platform::Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  inv.responder = vantrel::platform::Responder(
      [answer](bool ok, json value) { answer->set_value({true, ok, std::move(value)}); });
  // If invoke_handler reports that it did not run the command, a default CallResult is returned;
  // if no answer arrives within 60 seconds, a failure carrying "no answer" is returned.
  if (!vantrel::app::invoke_handler(World::get().app(), inv)) return {};
  if (future.wait_for(60s) != std::future_status::ready) return {true, false, "no answer"};
  return future.get();
}

class Trust : public ::testing::Test {
 protected:
  // The home folder is shared by all tests, so SetUp removes the file, the ".tmp" path whether it
  // is a file or a folder, and the lock folder.
  void SetUp() override {
    World::get();
    file_ = World::get().home() + "/.claude.json";
    ::unlink(file_.c_str());
    ::rmdir((file_ + ".tmp").c_str());
    ::unlink((file_ + ".tmp").c_str());
    ::rmdir(lock_().c_str());
  }
  // The lock is a folder beside the file; mkdir fails while it exists, which is how the saver
  // below excludes the command.
  std::string lock_() const { return file_ + ".lock"; }
  CallResult trust(json paths) { return call_async("trust_claude_projects", {{"paths", std::move(paths)}}); }
  std::string file_;
};

TEST_F(Trust, OtherMembersKeepTheirOrderValuesAndTheFileMode) {
  const std::string original = R"({
  "numStartups": 41,
  "theme": "dark",
  "oauthAccount": {"emailAddress": "dev@example.com", "organizationUuid": "9f2c"},
  "projects": {
    "/home/dev/shop": {
      "allowedTools": [],
      "hasTrustDialogAccepted": false,
      "lastCost": 0.25,
      "hasCompletedProjectOnboarding": false,
      "history": [{"display": "fix tests"}]
    },
    "/home/dev/notes": "legacy text entry"
  },
  "zebra": null,
  "autoUpdates": true
})";
  write_file(file_, original);
  ::chmod(file_.c_str(), 0640);

  // The paths cover an existing object entry, a backslash path, a blank and an empty string, a
  // string-valued entry and a new path; blank ones add nothing and the backslash path is stored
  // with forward slashes.
  auto r = trust({"/home/dev/shop", "C:\\Users\\dev\\app", "   ", "", "/home/dev/notes", "/home/dev/new"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  // The 0640 mode set before the call survives the file being rewritten.
  EXPECT_EQ(file_mode(file_), 0640u);

  const std::string text = read_file(file_);
  // The rewritten file has no trailing newline.
  EXPECT_NE(text.back(), '\n');
  ordered_json doc = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  // ordered_json keeps the order of the members as they appear in the file, so this checks that
  // the top-level order is unchanged.
  EXPECT_EQ(keys, (std::vector<std::string>{"numStartups", "theme", "oauthAccount", "projects", "zebra", "autoUpdates"}));
  EXPECT_EQ(doc["oauthAccount"], ordered_json::parse(R"({"emailAddress": "dev@example.com", "organizationUuid": "9f2c"})"));
  EXPECT_EQ(doc["zebra"], nullptr);

  std::vector<std::string> project_keys;
  for (auto& [k, v] : doc["projects"].items()) project_keys.push_back(k);
  // New entries come after the existing ones, in the order they were requested.
  EXPECT_EQ(project_keys, (std::vector<std::string>{"/home/dev/shop", "/home/dev/notes", "C:/Users/dev/app", "/home/dev/new"}));

  // Flags set in place, other settings and their order untouched.
  std::vector<std::string> shop_keys;
  for (auto& [k, v] : doc["projects"]["/home/dev/shop"].items()) shop_keys.push_back(k);
  EXPECT_EQ(shop_keys, (std::vector<std::string>{"allowedTools", "hasTrustDialogAccepted", "lastCost",
                                                 "hasCompletedProjectOnboarding", "history"}));
  EXPECT_EQ(doc["projects"]["/home/dev/shop"]["hasTrustDialogAccepted"], true);
  EXPECT_EQ(doc["projects"]["/home/dev/shop"]["hasCompletedProjectOnboarding"], true);
  EXPECT_EQ(doc["projects"]["/home/dev/shop"]["lastCost"], 0.25);
  // An entry that is not an object is neither replaced nor given flags.
  EXPECT_EQ(doc["projects"]["/home/dev/notes"], "legacy text entry");  // not an object: left alone
  EXPECT_EQ(doc["projects"]["C:/Users/dev/app"],
            ordered_json::parse(R"({"hasTrustDialogAccepted":true,"hasCompletedProjectOnboarding":true})"));
  EXPECT_FALSE(doc["projects"].contains("   "));

  // Two-space pretty printing.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"numStartups\": 4");
}

// With no file, one is made with mode 0600 holding only projects; an empty list still writes an
// empty projects object, and a file of only whitespace is treated like a missing one.
TEST_F(Trust, NoFileMakesOneWithOnlyProjects) {
  ASSERT_TRUE(trust({"/w/a"}).ok);
  EXPECT_EQ(read_file(file_),
            "{\n  \"projects\": {\n    \"/w/a\": {\n      \"hasTrustDialogAccepted\": true,\n"
            "      \"hasCompletedProjectOnboarding\": true\n    }\n  }\n}");
  EXPECT_EQ(file_mode(file_), 0600u);

  ::unlink(file_.c_str());
  ASSERT_TRUE(trust(json::array()).ok);
  EXPECT_EQ(read_file(file_), "{\n  \"projects\": {}\n}");

  write_file(file_, "  \n\t");
  ASSERT_TRUE(trust(json::array()).ok);
  EXPECT_EQ(read_file(file_), "{\n  \"projects\": {}\n}");
}

// Each unusable file gets an error answer that starts with the listed prefix, and its bytes and
// 0644 mode stay exactly as written.
TEST_F(Trust, UnusableFilesAreAnsweredAndLeftUntouched) {
  struct Case {
    std::string content;
    std::string error;  // a prefix of the answer
  } cases[] = {
      {"[1, 2, 3]", "~/.claude.json is not a JSON object"},
      {"\"text\"", "~/.claude.json is not a JSON object"},
      {R"({"projects": [], "x": 1})", "`projects` is not an object"},
      {R"({"projects": {}, )", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    write_file(file_, c.content);
    ::chmod(file_.c_str(), 0644);
    auto r = trust({"/w/a"});
    EXPECT_FALSE(r.ok) << c.content;
    EXPECT_EQ(r.value.get<std::string>().rfind(c.error, 0), 0u) << r.value;
    EXPECT_EQ(read_file(file_), c.content);
    EXPECT_EQ(file_mode(file_), 0644u);
  }
  // A single string instead of a list fails while the arguments are parsed.
  EXPECT_EQ(call_async("trust_claude_projects", {{"paths", "/w/a"}}).value,
            "invalid args `paths` for command `trust_claude_projects`: invalid type: string \"/w/a\", expected a sequence");
}

// The request carries one bad name and one good one; the whole call fails and the file stays byte
// for byte, so "/w/b" is not marked either.
TEST_F(Trust, AFolderWhoseNameIsNotUtf8IsNeverMarked) {
  // Claude Code keys it as "/w/a\uFFFD", the key of a look-alike folder too.
  const std::string content = R"({"projects": {}})";
  write_file(file_, content);
  auto r = trust({std::string("/w/a\0FF", 7), "/w/b"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("its name is not UTF-8"), std::string::npos) << r.value;
  EXPECT_EQ(read_file(file_), content);
}

// Values like these cannot be read into 64-bit integers or doubles and printed back unchanged, so
// the file's number text must be kept as it was written.
TEST_F(Trust, NumbersComeBackAsWritten) {
  // Beyond 64 bits, exponents, fractions that doubles print differently,
  // negative zero fraction: each must come back byte for byte.
  const std::string numbers =
      R"({"big": 123456789012345678901234567890, "neg": -98765432109876543210987, "max": 18446744073709551615,)"
      R"( "min": -9223372036854775808, "exp": 1E+2, "small": 1.50e-7, "frac": 0.1000, "zero": -0.0,)"
      R"( "list": [1e300, 2.0, 17], "projects": {}})";
  write_file(file_, numbers);
  ASSERT_TRUE(trust({"/w/a"}).ok);
  const std::string text = read_file(file_);
  for (const char* kept : {"\"big\": 123456789012345678901234567890,", "\"neg\": -98765432109876543210987,",
                           "\"max\": 18446744073709551615,", "\"min\": -9223372036854775808,", "\"exp\": 1E+2,",
                           "\"small\": 1.50e-7,", "\"frac\": 0.1000,", "\"zero\": -0.0,", "    1e300,\n    2.0,\n    17\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  // The whole text must still parse as JSON.
  EXPECT_TRUE(ordered_json::accept(text));
}

// The chain is .claude.json to dotfiles/hop.json to claude.json, each link relative to its own
// folder; both links must stay links while the final target gets the content, keeps its 0640 mode
// and has no ".tmp" left beside it.
TEST_F(Trust, ALinkedFileIsWrittenThroughToItsTarget) {
  const std::string dots = World::get().home() + "/dotfiles";
  ::mkdir(dots.c_str(), 0700);
  const std::string target = dots + "/claude.json";
  write_file(target, R"({"keep": 1, "projects": {}})");
  ::chmod(target.c_str(), 0640);
  // A relative link through a second link, as dotfile managers make them.
  ::unlink((dots + "/hop.json").c_str());
  ASSERT_EQ(::symlink("claude.json", (dots + "/hop.json").c_str()), 0);
  ASSERT_EQ(::symlink("dotfiles/hop.json", file_.c_str()), 0);

  ASSERT_TRUE(trust({"/w/a"}).ok);
  struct stat st {};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((dots + "/hop.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ordered_json doc = ordered_json::parse(read_file(target));
  EXPECT_EQ(doc["keep"], 1);
  EXPECT_EQ(doc["projects"]["/w/a"]["hasTrustDialogAccepted"], true);
  EXPECT_EQ(file_mode(target), 0640u);
  EXPECT_NE(::access((target + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(::access((file_ + ".tmp").c_str(), F_OK), 0);

  // A link whose target does not exist yet: the target is made.
  ::unlink(file_.c_str());
  // A dangling link: its target is created with mode 0600 and the link itself is kept.
  ASSERT_EQ(::symlink("dotfiles/fresh.json", file_.c_str()), 0);
  ASSERT_TRUE(trust({"/w/b"}).ok);
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ordered_json::parse(read_file(dots + "/fresh.json"))["projects"]["/w/b"]["hasCompletedProjectOnboarding"], true);
  EXPECT_EQ(file_mode(dots + "/fresh.json"), 0600u);

  ::unlink(file_.c_str());
  ::unlink((dots + "/hop.json").c_str());
  ::unlink((dots + "/fresh.json").c_str());
  ::unlink(target.c_str());
  ::rmdir(dots.c_str());
}

TEST_F(Trust, AFailedWriteLeavesTheOriginalWhole) {
  const std::string original = R"({"keep": "me", "projects": {}})";
  write_file(file_, original);
  // The temporary file's place is taken, so the write cannot happen.
  ASSERT_EQ(::mkdir((file_ + ".tmp").c_str(), 0700), 0);
  auto r = trust({"/w/a"});
  ::rmdir((file_ + ".tmp").c_str());
  EXPECT_FALSE(r.ok);
  // The error names the temporary path, and the original file is left whole.
  EXPECT_NE(r.value.get<std::string>().find(".claude.json.tmp"), std::string::npos) << r.value;
  EXPECT_EQ(read_file(file_), original);
}

// Another Claude Code process saving the file the way Claude Code does: under
// the lock folder beside it, the file read again, its own change made to what
// was read, written beside it and renamed over it.
class ClaudeCodeSaver {
 public:
  // thread_ is declared last, so file_, stop_ and saves_ are initialised before run() starts using
  // them.
  explicit ClaudeCodeSaver(std::string file) : file_(std::move(file)), thread_([this] { run(); }) {}
  // The saver stops after the pass it is in; join waits for it, so the lock folder is removed
  // before the object is gone.
  ~ClaudeCodeSaver() {
    stop_ = true;
    thread_.join();
  }
  int saves() const { return saves_; }

 private:
  // Each pass takes the lock folder, reads the file again, bumps numStartups in what it read,
  // writes it beside the file and renames it over. A file that does not parse is skipped, but the
  // lock is still released.
  void run() {
    const std::string lock = file_ + ".lock", tmp = file_ + ".tmp.saver";
    while (!stop_) {
      if (::mkdir(lock.c_str(), 0777) != 0) {
        std::this_thread::yield();
        continue;
      }
      ordered_json doc = ordered_json::parse(read_file(file_), nullptr, false);
      if (doc.is_object()) {
        doc["numStartups"] = doc.value("numStartups", 0) + 1;
        // The pause widens the window in which a writer that ignored the lock would have its
        // change overwritten.
        std::this_thread::sleep_for(1ms);  // a save takes a moment
        write_file(tmp, doc.dump(2));
        ::rename(tmp.c_str(), file_.c_str());
        ++saves_;
      }
      ::rmdir(lock.c_str());
      // A short pause between saves lets the command get the lock.
      std::this_thread::sleep_for(200us);
    }
  }
  std::string file_;
  std::atomic<bool> stop_{false};
  std::atomic<int> saves_{0};
  std::thread thread_;
};

// Forty trust calls run while the saver loops; after each answer the file is read at once, and any
// path without the flag counts as lost.
TEST_F(Trust, TheTrustHoldsWhileAnotherClaudeCodeSavesTheFileInALoop) {
  write_file(file_, R"({"numStartups": 1, "projects": {}})");
  std::vector<std::string> lost;
  {
    ClaudeCodeSaver saver(file_);
    for (int i = 0; i < 40; ++i) {
      const std::string path = "/w/p" + std::to_string(i);
      auto r = trust({path});
      ASSERT_TRUE(r.ok) << r.value;
      // As Claude Code starting there reads it, straight after the answer.
      ordered_json doc = ordered_json::parse(read_file(file_), nullptr, false);
      if (!doc.is_object() || doc["projects"][path]["hasTrustDialogAccepted"] != true) lost.push_back(path);
    }
    // At least one save by the saver shows that the two writers really competed for the file.
    EXPECT_GT(saver.saves(), 0);
  }
  EXPECT_EQ(lost, std::vector<std::string>{});
  ordered_json doc = ordered_json::parse(read_file(file_));
  // After the saver has stopped, every one of the forty paths must still be marked.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(doc["projects"]["/w/p" + std::to_string(i)]["hasCompletedProjectOnboarding"], true) << i;
  EXPECT_NE(::access(lock_().c_str(), F_OK), 0);  // released
}

// A lock whose holder died long ago is taken over; a live one is waited for.
TEST_F(Trust, ALeftOverLockIsTakenOverAndAHeldOneWaitedFor) {
  write_file(file_, R"({"projects": {}})");
  ASSERT_EQ(::mkdir(lock_().c_str(), 0755), 0);
  // The lock folder's times are set 60 seconds back, so it reads as left over by a holder that is
  // gone; trust takes it over, writes, and removes it.
  timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lock_().c_str(), old, 0), 0);
  ASSERT_TRUE(trust({"/w/stale"}).ok);
  EXPECT_EQ(ordered_json::parse(read_file(file_))["projects"]["/w/stale"]["hasTrustDialogAccepted"], true);
  EXPECT_NE(::access(lock_().c_str(), F_OK), 0);

  // Held by a live process: nothing is written until it lets go.
  ASSERT_EQ(::mkdir(lock_().c_str(), 0755), 0);
  // A freshly made lock counts as held: the call must still be waiting after 300 ms with the file
  // unchanged, and it completes once the folder is removed.
  auto answer = std::async(std::launch::async, [&] { return trust({"/w/held"}); });
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(ordered_json::parse(read_file(file_))["projects"].contains("/w/held"));
  ::rmdir(lock_().c_str());
  auto r = answer.get();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(ordered_json::parse(read_file(file_))["projects"]["/w/held"]["hasTrustDialogAccepted"], true);
}

}  // namespace
