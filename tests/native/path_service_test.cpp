// "plugin:path|...": the user's folders and joining.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "platform/core/app.hpp"
#include "platform/core/path_service.hpp"
#include "platform/core/router.hpp"
#include "service_call.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;

class PathService : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fsys::temp_directory_path() / ("path-test-" + std::to_string(::getpid()));
    fsys::remove_all(root);
    fsys::create_directories(root / "home" / ".config");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.path";
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    path::register_path(*app);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    fsys::remove_all(root);
  }

  Answer call(const std::string& command, json args) { return page_call(*app, "plugin:path|" + command, std::move(args)); }
  std::string home(const std::string& rel = "") const {
    return rel.empty() ? (root / "home").string() : (root / "home" / rel).string();
  }

  fsys::path root;
  std::unique_ptr<App> app;
};

TEST_F(PathService, BaseDirectoriesFollowTheXdgRules) {
  // Documents is renamed in user-dirs.dirs; the others take their defaults.
  std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  struct Case {
    const char* directory;
    std::string expected;
  } cases[] = {
      {"home", home()},
      {"appData", home(".local/share/test.vantrel.path")},
      {"document", home("Dokumente")},
      {"desktop", home("Desktop")},
      {"download", home("Downloads")},
      {"config", home(".config")},
      {"cache", home(".cache")},
      {"temp", (root / "tmp").string()},
  };
  for (const auto& c : cases) {
    Answer r = call("resolve_directory", {{"directory", c.directory}});
    EXPECT_TRUE(r.ok) << c.directory << ": " << r.value;
    EXPECT_EQ(r.value, c.expected) << c.directory;
  }
  // The application-data folder is made, private, when first asked for.
  struct stat st {};
  ASSERT_EQ(::stat(home(".local/share/test.vantrel.path").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(call("resolve_directory", {{"directory", "picture"}}).value, "unknown directory: picture");
  EXPECT_EQ(call("resolve_directory", {{"directory", 21}}).value,
            "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: integer `21`, "
            "expected a string");
}

TEST_F(PathService, JoinAndTheTextOperations) {
  struct Case {
    json paths;
    std::string expected;
  } joins[] = {
      {{"/home/u/Documents", "Vantrel Projects"}, "/home/u/Documents/Vantrel Projects"},
      {{"/home/u/", "/etc", "x"}, "/etc/x"},  // an absolute part starts over
      {{"/a/b", "../c", "./d/"}, "/a/c/d"},
      {{"a", "", "b"}, "a/b"},
      {{"/", ".."}, "/"},
      {{"..", "x"}, "../x"},
      {json::array(), "."},
  };
  for (const auto& j : joins) EXPECT_EQ(call("join", {{"paths", j.paths}}).value, j.expected) << j.paths;

  EXPECT_EQ(call("basename", {{"path", "/w/src/app.tsx"}}).value, "app.tsx");
  EXPECT_EQ(call("basename", {{"path", "/w/src/app.tsx"}, {"ext", ".tsx"}}).value, "app");
  EXPECT_EQ(call("dirname", {{"path", "/w/src/app.tsx"}}).value, "/w/src");
  EXPECT_EQ(call("dirname", {{"path", "/w"}}).value, "/");
  EXPECT_EQ(call("extname", {{"path", "/w/a.tar.gz"}}).value, "gz");
  EXPECT_FALSE(call("extname", {{"path", "/w/.bashrc"}}).ok);
  EXPECT_FALSE(call("basename", {{"path", "/"}}).ok);
  EXPECT_EQ(call("normalize", {{"path", "/a//b/./../c/"}}).value, "/a/c");
  EXPECT_EQ(call("is_absolute", {{"path", "rel/x"}}).value, false);
  EXPECT_EQ(call("resolve", {{"paths", {"/x", "y/../z"}}}).value, "/x/z");
  EXPECT_EQ(call("join", {{"paths", "a"}}).value,
            "invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence");
}

}  // namespace
