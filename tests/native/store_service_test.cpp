// The key-value store service: shared handles, files that stay whole, and
// names that cannot leave the application-data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>

#include "platform/core/app.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"
#include "platform/core/store.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::TempFolder;

// Serves as the app's identifier and also as the folder name under XDG_DATA_HOME, which is how
// SetUp computes data_dir.
constexpr const char* kIdentifier = "test.vantrel.store";

// Each call builds a new context with the default grant, so every App from fresh_app starts from
// the same configuration.
std::shared_ptr<AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = kIdentifier;
  ctx->grant = default_grant();
  return ctx;
}

using vantrel::testing::read_all;

class StoreService : public ::testing::Test {
 protected:
  // HOME and XDG_DATA_HOME are redirected into the temporary folder before the App is made, so the
  // store resolves its data folder there and no real user data is read or written.
  void SetUp() override {
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    data_dir = root / "data" / kIdentifier;
    app = fresh_app();
  }

  // Static so a test can build a second App over the same files, as a later run of the program
  // would; register_store must run before any store command is sent.
  static std::unique_ptr<App> fresh_app() {
    auto a = std::make_unique<App>(context());
    services::register_store(*a);
    return a;
  }

  // A command with no bar gets the "plugin:store|" prefix, so "load" becomes "plugin:store|load",
  // while "plugin:resources|close" passes unchanged.
  Answer call(App& a, const std::string& command, json args) {
    return page_call(a, command.find('|') == std::string::npos ? "plugin:store|" + command : command, std::move(args));
  }
  Answer call(const std::string& command, json args) { return call(*app, command, std::move(args)); }

  // Returns the resource id that the load answers with; later commands address the store through
  // that id as "rid".
  uint32_t load(App& a, const std::string& name) {
    Answer r = call(a, "load", {{"path", name}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.value.get<uint32_t>();
  }

  TempFolder temp{"store-test-"};
  // Members initialise in declaration order, so temp is created before root reads its path;
  // data_dir stays empty until SetUp fills it.
  fsys::path root = temp.path(), data_dir;
  std::unique_ptr<App> app;
};

// Two loads of the same name give distinct ids over one shared set of values, so a key set through
// either handle is seen by both.
TEST_F(StoreService, TwoHandlesToOneFileShareOneStore) {
  uint32_t settings = load(*app, "vantrel-settings.json");
  uint32_t mode = load(*app, "vantrel-settings.json");
  EXPECT_NE(settings, mode);

  ASSERT_TRUE(call("set", {{"rid", settings}, {"key", "settings"}, {"value", {{"theme", "light"}}}}).ok);
  ASSERT_TRUE(call("set", {{"rid", mode}, {"key", "uiMode"}, {"value", "advanced"}}).ok);
  // get answers a pair: the value, then whether the key exists.
  EXPECT_EQ(call("get", {{"rid", mode}, {"key", "settings"}}).value, json::array({{{"theme", "light"}}, true}));

  // A save from either handle writes both keys.
  ASSERT_TRUE(call("save", {{"rid", mode}}).ok);
  json on_disk = json::parse(read_all(data_dir / "vantrel-settings.json"));
  EXPECT_EQ(on_disk, (json{{"settings", {{"theme", "light"}}}, {"uiMode", "advanced"}}));

  // Closing one handle leaves the other, and the values, in place.
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", settings}}).ok);
  // After the close, the closed id is refused, but get_store still finds the file's store through
  // the remaining handle; a name never loaded answers null.
  EXPECT_FALSE(call("get", {{"rid", settings}, {"key", "uiMode"}}).ok);
  EXPECT_EQ(call("get", {{"rid", mode}, {"key", "uiMode"}}).value, json::array({"advanced", true}));
  EXPECT_EQ(call("get_store", {{"path", "vantrel-settings.json"}}).value, mode);
  EXPECT_EQ(call("get_store", {{"path", "vantrel-layout.json"}}).value, nullptr);
}

TEST_F(StoreService, CommandsAnswerWhatThePageExpects) {
  uint32_t rid = load(*app, "vantrel-workspace.json");
  // A missing key reads as [null, false], while a key set to null reads as [null, true]; only the
  // flag tells them apart.
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "workspace"}}).value, json::array({nullptr, false}));
  call("set", {{"rid", rid}, {"key", "workspace"}, {"value", {{"path", "/w"}}}});
  call("set", {{"rid", rid}, {"key", "recent"}, {"value", json::array()}});
  call("set", {{"rid", rid}, {"key", "nothing"}, {"value", nullptr}});
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "nothing"}}).value, json::array({nullptr, true}));
  EXPECT_EQ(call("has", {{"rid", rid}, {"key", "recent"}}).value, true);
  // The key holding null still counts, so three keys are reported.
  EXPECT_EQ(call("length", {{"rid", rid}}).value, 3);
  // Insertion order, not alphabetical.
  EXPECT_EQ(call("keys", {{"rid", rid}}).value, json::array({"workspace", "recent", "nothing"}));
  EXPECT_EQ(call("values", {{"rid", rid}}).value, json::array({{{"path", "/w"}}, json::array(), nullptr}));
  EXPECT_EQ(call("entries", {{"rid", rid}}).value[0], json::array({"workspace", {{"path", "/w"}}}));
  EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "recent"}}).value, true);
  EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "recent"}}).value, false);
  EXPECT_EQ(call("has", {{"rid", rid}, {"key", "recent"}}).value, false);

  // reload replaces the values in memory with what the file held at the last save, so "unsaved",
  // set after that save, is gone.
  ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
  call("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 1}});
  ASSERT_TRUE(call("reload", {{"rid", rid}}).ok);
  EXPECT_EQ(call("has", {{"rid", rid}, {"key", "unsaved"}}).value, false);
  EXPECT_EQ(call("has", {{"rid", rid}, {"key", "workspace"}}).value, true);

  ASSERT_TRUE(call("clear", {{"rid", rid}}).ok);
  EXPECT_EQ(call("length", {{"rid", rid}}).value, 0);
  call("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  // reset is checked after a fresh set, so it is seen to empty a store that held a key.
  ASSERT_TRUE(call("reset", {{"rid", rid}}).ok);
  EXPECT_EQ(call("length", {{"rid", rid}}).value, 0);
}

TEST_F(StoreService, SavedValuesReadBackInTheNextRun) {
  uint32_t rid = load(*app, "vantrel-session.json");
  call("set", {{"rid", rid}, {"key", "session"}, {"value", {{"access_token", "a"}, {"expires_at", 17}}}});
  ASSERT_TRUE(call("save", {{"rid", rid}}).ok);

  // A second App over the same folder plays the next run; the value can only come back from the
  // saved file.
  auto next = fresh_app();
  uint32_t again = load(*next, "vantrel-session.json");
  EXPECT_EQ(call(*next, "get", {{"rid", again}, {"key", "session"}}).value,
            json::array({{{"access_token", "a"}, {"expires_at", 17}}, true}));

  // The saved file is owner-only at 0600 and its folder at 0700.
  struct stat st {};
  ASSERT_EQ(::stat((data_dir / "vantrel-session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left behind.
  for (const auto& e : fsys::directory_iterator(data_dir))
    EXPECT_EQ(e.path().filename(), "vantrel-session.json");
}

// Each name gets the same refusal ending in the name as given; the list covers parent references,
// absolute paths, subfolders, backslashes and a "./" prefix on an otherwise valid name.
TEST_F(StoreService, NamesCannotLeaveTheDataFolder) {
  for (const char* name : {"../escape.json", "..", ".", "", "/tmp/abs.json", "sub/x.json", "a\\b.json",
                           "./vantrel-settings.json"}) {
    Answer r = call("load", {{"path", name}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, "store path must be a file name inside the application-data folder: " + std::string(name));
  }
  // The explicit length keeps the embedded NUL in the string, which must also be refused.
  Answer nul = call("load", {{"path", std::string("a\0b", 3)}});
  EXPECT_FALSE(nul.ok);
  // Neither escape target may have been created outside the data folder.
  EXPECT_FALSE(fsys::exists(root / "escape.json"));
  EXPECT_FALSE(fsys::exists("/tmp/abs.json"));
}

// Covers broken JSON, an array, a string and an empty file: each loads as zero keys, and after a
// save the old bytes sit in "bad.json.unreadable" while the file holds only the new object.
TEST_F(StoreService, AFileThatIsNotAnObjectReadsAsEmptyAndIsKept) {
  fsys::create_directories(data_dir);
  for (const char* text : {"{not json", "[1, 2]", "\"text\"", ""}) {
    const std::string name = "bad.json";
    {
      // The temporary stream is destroyed at the end of the statement, which flushes the text
      // before the load reads it.
      std::ofstream(data_dir / name) << text;
    }
    // A fresh App for each case makes load read the rewritten file instead of reusing a store
    // already open for that name.
    auto a = fresh_app();
    uint32_t rid = load(*a, name);
    EXPECT_EQ(call(*a, "length", {{"rid", rid}}).value, 0) << text;
    call(*a, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    ASSERT_TRUE(call(*a, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_all(data_dir / "bad.json.unreadable"), text);
    EXPECT_EQ(json::parse(read_all(data_dir / name)), (json{{"k", 1}}));
  }
}

TEST_F(StoreService, WrongHandlesAndArgumentsAreRefused) {
  uint32_t rid = load(*app, "vantrel-layout.json");
  // Id 999 was never handed out.
  EXPECT_EQ(call("get", {{"rid", 999u}, {"key", "k"}}).value, "resource id 999 is invalid");
  EXPECT_EQ(call("set", {{"rid", rid}, {"key", "k"}}).value, "command plugin:store|set missing required key value");
  EXPECT_EQ(call("set", {{"rid", rid}, {"key", 3}, {"value", 1}}).value,
            "invalid args `key` for command `plugin:store|set`: invalid type: integer `3`, expected a string");
  // -1 cannot convert to u32, so it is refused while the arguments are parsed.
  EXPECT_EQ(call("get", {{"rid", -1}, {"key", "k"}}).value,
            "invalid args `rid` for command `plugin:store|get`: invalid value: integer `-1`, expected u32");
  // Closing an unknown id fails with the same message as using one.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", 4242u}}).value, "resource id 4242 is invalid");
  // None of this touched the store.
  EXPECT_EQ(call("length", {{"rid", rid}}).value, 0);
}

// A child saves one of two large versions over and over and is killed at a
// random moment: the file is always one whole version.
TEST_F(StoreService, AKillDuringASaveLeavesTheLastWholeFile) {
  // The Store class is used directly here, without the App, so the child can save in a tight loop.
  fsys::create_directories(data_dir);
  const std::string file = (data_dir / "vantrel-terminal-tabs.json").string();
  std::string big_a(400000, 'a'), big_b(600000, 'b');
  {
    // The test treats a false result from save as success; this writes the first whole version
    // before any child runs.
    store::Store first(file);
    first.set("v", big_a);
    ASSERT_FALSE(first.save());
  }
  // A fixed seed keeps the kill times repeatable: each round waits 2 ms plus up to about 30 ms.
  std::mt19937 rng(12345);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child alternates the two versions and saves forever; only SIGKILL ends it. The versions
    // differ in size and letter, so a torn file would either fail to parse or match neither.
    if (pid == 0) {
      store::Store s(file);
      for (int i = 0;; ++i) {
        s.set("v", i % 2 ? big_a : big_b);
        s.save();
      }
    }
    ::usleep(2000 + rng() % 30000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // With exceptions off, a file that does not parse comes back as a discarded value instead of
    // throwing.
    json on_disk = json::parse(read_all(file), nullptr, false);
    ASSERT_FALSE(on_disk.is_discarded()) << "round " << round;
    std::string v = on_disk.at("v").get<std::string>();
    EXPECT_TRUE(v == big_a || v == big_b) << "round " << round;
  }
  // The next load clears what the killed saves left behind.
  load(*app, "vantrel-terminal-tabs.json");
  for (const auto& e : fsys::directory_iterator(data_dir))
    EXPECT_EQ(e.path().filename(), "vantrel-terminal-tabs.json");
}

}  // namespace
