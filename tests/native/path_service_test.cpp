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
#include "platform/core/paths.hpp"
#include "platform/core/router.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::TempFolder;

// Each test gets a fresh temporary root, with HOME pointed into it and the XDG data, config and
// cache variables unset, so folders resolve to their defaults under that home. TMPDIR points at
// root/tmp. An App with identifier test.vantrel.path and the default grant then has the path
// commands registered.
class PathService : public ::testing::Test {
 protected:
  void SetUp() override {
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
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Sends a command the way the page would, prefixed with "plugin:path|", and returns its ok flag
  // and value.
  Answer call(const std::string& command, json args) { return page_call(*app, "plugin:path|" + command, std::move(args)); }
  // With no argument this gives the home folder; home("x") gives x beneath it.
  std::string home(const std::string& rel = "") const {
    return rel.empty() ? (root / "home").string() : (root / "home" / rel).string();
  }

  // Member order matters: temp is declared before root, so it is built first and root can take its
  // path.
  TempFolder temp{"path-test-"};
  fsys::path root = temp.path();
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
  // Resolving appData is what created this folder. Masking with 0777 drops the file-type bits, so
  // only the permission bits, 0700, are compared.
  ASSERT_EQ(::stat(home(".local/share/test.vantrel.path").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An unknown folder name is an error, and the answer's value is the message text.
  EXPECT_EQ(call("resolve_directory", {{"directory", "picture"}}).value, "unknown directory: picture");
  // A non-string argument fails argument decoding, with a message naming the argument, the command
  // and the type found.
  EXPECT_EQ(call("resolve_directory", {{"directory", 21}}).value,
            "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: integer `21`, "
            "expected a string");
}

// join normalizes as it joins. An absolute part discards what came before, ".." removes the
// previous part, and empty parts and trailing slashes vanish. ".." at the root stays "/", a
// leading ".." is kept, and no parts gives ".".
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
  // The ext argument strips that suffix from the base name.
  EXPECT_EQ(call("basename", {{"path", "/w/src/app.tsx"}, {"ext", ".tsx"}}).value, "app");
  EXPECT_EQ(call("dirname", {{"path", "/w/src/app.tsx"}}).value, "/w/src");
  EXPECT_EQ(call("dirname", {{"path", "/w"}}).value, "/");
  // Only the last extension is returned, without its dot. A dotfile has no extension, and "/" has
  // no base name, so both of those calls below fail.
  EXPECT_EQ(call("extname", {{"path", "/w/a.tar.gz"}}).value, "gz");
  EXPECT_FALSE(call("extname", {{"path", "/w/.bashrc"}}).ok);
  EXPECT_FALSE(call("basename", {{"path", "/"}}).ok);
  EXPECT_EQ(call("normalize", {{"path", "/a//b/./../c/"}}).value, "/a/c");
  EXPECT_EQ(call("is_absolute", {{"path", "rel/x"}}).value, false);
  // resolve works from the last absolute part and normalizes, so /x then y/../z gives /x/z.
  EXPECT_EQ(call("resolve", {{"paths", {"/x", "y/../z"}}}).value, "/x/z");
  EXPECT_EQ(call("join", {{"paths", "a"}}).value,
            "invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence");
}

// With no runtime folder the private folder lies in the shared temporary
// folder, where another account can make it first. The run then goes on in a
// private folder of its own, the same for every later call and (through the
// record in the data folder) for a later start, and says where in the log.
TEST_F(PathService, APrivateFolderSomeoneElseMadeIsPassedOver) {
  // XDG_RUNTIME_DIR is saved and unset so that private_temp_dir has to fall back to the temporary
  // folder. It is restored at the end only if it had been set.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  fsys::create_directories(root / "tmp");
  // This is a private folder of this user, which the Record::Ours case points the record at.
  const fsys::path ours_before = root / "tmp" / "made-earlier";
  fsys::create_directory(ours_before);
  ::chmod(ours_before.c_str(), 0700);

  // Planted is what already sits at the usual path root/tmp/<id>-<uid>. Record is what the data
  // folder's private-folder file holds before the call.
  enum class Planted { OtherAccount, LinkToOurs, File };
  enum class Record { None, Ours, Missing, OtherAccount };
  struct Case {
    const char* name;
    Planted planted;
    Record record;
  } cases[] = {
      {"another account's folder", Planted::OtherAccount, Record::None},
      {"a link to a folder of ours", Planted::LinkToOurs, Record::None},
      {"a file", Planted::File, Record::None},
      {"a later start", Planted::OtherAccount, Record::Ours},
      {"a record of a folder gone since", Planted::LinkToOurs, Record::Missing},
      {"a record of someone else's folder", Planted::LinkToOurs, Record::OtherAccount},
  };
  const bool root_user = ::getuid() == 0;
  int n = 0;
  for (const auto& c : cases) {
    // Cases needing a folder owned by another account need chown, which only root can do, so other
    // users skip them.
    if (!root_user && (c.planted == Planted::OtherAccount || c.record == Record::OtherAccount)) continue;
    // Each case its own program identifier: a run keeps what it chose.
    const std::string id = "test.vantrel.private" + std::to_string(++n);
    // For example, the first case with uid 1000 uses root/tmp/test.vantrel.private1-1000.
    const fsys::path usual = root / "tmp" / (id + "-" + std::to_string(::getuid()));
    switch (c.planted) {
      case Planted::OtherAccount:
        fsys::create_directory(usual);
        ::chmod(usual.c_str(), 0777);
        ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
        break;
      case Planted::LinkToOurs:
        // A link at the usual path that leads to a real folder of this user must still not be
        // taken.
        fsys::create_directory_symlink(root / "home", usual);
        break;
      case Planted::File:
        std::ofstream(usual) << "x";
        break;
    }
    const fsys::path data = root / "home" / ".local/share" / id;
    fsys::create_directories(data);
    // private_temp_dir reads this file under the application's data folder and writes the chosen
    // folder back into it.
    const fsys::path record = data / "private-folder";
    const fsys::path theirs = root / "tmp" / ("theirs" + std::to_string(n));
    switch (c.record) {
      case Record::None:
        break;
      case Record::Ours:
        std::ofstream(record) << ours_before.string() << "\n";
        break;
      case Record::Missing:
        std::ofstream(record) << (root / "tmp" / "gone").string() << "\n";
        break;
      case Record::OtherAccount:
        fsys::create_directory(theirs);
        ::chmod(theirs.c_str(), 0700);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        std::ofstream(record) << theirs.string() << "\n";
        break;
    }

    ::testing::internal::CaptureStderr();
    std::string dir;
    try {
      dir = paths::private_temp_dir(id);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // A failed call has already been reported, and the checks below need a folder.
    if (dir.empty()) continue;
    EXPECT_NE(dir, usual.string()) << c.name;
    if (c.record == Record::Ours) EXPECT_EQ(dir, ours_before.string()) << c.name;
    else EXPECT_EQ(dir.rfind(usual.string() + "-", 0), 0u) << c.name << ": " << dir;
    struct stat st {};
    // lstat, not stat, so a link at dir fails the directory check instead of being followed.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    // Masking with 07777 includes the setuid, setgid and sticky bits, so exactly owner read, write
    // and search must be set and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    EXPECT_NE(log.find(dir), std::string::npos) << c.name << ": " << log;
    EXPECT_NE(log.find(usual.string()), std::string::npos) << c.name << ": " << log;

    // The rest of the run, and the next start, use the same folder.
    EXPECT_EQ(paths::private_temp_dir(id), dir) << c.name;
    std::ifstream in(record);
    std::string recorded;
    std::getline(in, recorded);
    EXPECT_EQ(recorded, dir) << c.name;
    // What was planted is left as it was.
    ASSERT_EQ(::lstat(usual.c_str(), &st), 0) << c.name;
    if (c.planted == Planted::OtherAccount) EXPECT_EQ(st.st_uid, 65534u) << c.name;
    if (c.planted == Planted::LinkToOurs) EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
    if (c.record == Record::OtherAccount) {
      ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u) << c.name;
    }
  }
  if (!saved_runtime.empty()) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

// A temporary base that another account could rename things in (or that
// is another account's) is never used: the private folder is then one
// under the user's own cache folder, said once in the log. A sticky base,
// and a link to a safe one, are used (the link as where it leads).
TEST_F(PathService, AnUnsafeTemporaryBaseIsNeverUsed) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  const bool root_user = ::getuid() == 0;
  // base is the folder TMPDIR names, created under root/basesN. mode and parent_mode are the
  // permission bits of it and of its parent, and used says whether the private folder is made
  // inside it.
  struct Case {
    const char* name;
    const char* base;  // under root
    mode_t mode;
    bool others;  // the base is another account's
    mode_t parent_mode;
    bool used;
  } cases[] = {
      {"0777 without the sticky bit", "open", 0777, false, 0755, false},
      {"group-writable without the sticky bit", "group", 0775, false, 0755, false},
      {"sticky and open to all", "sticky", 01777, false, 0755, true},
      {"private", "private", 0700, false, 0755, true},
      {"another account's, private to it", "theirs", 0755, true, 0755, false},
      {"a sticky base inside a folder open to all", "under-open/sticky", 01777, false, 0777, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.others && !root_user) continue;
    const std::string id = "test.vantrel.base" + std::to_string(++n);
    const fsys::path base = root / ("bases" + std::to_string(n)) / c.base;
    fsys::create_directories(base);
    ::chmod(base.parent_path().c_str(), c.parent_mode);
    ::chmod(base.c_str(), c.mode);
    if (c.others) {
      ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    }
    ::setenv("TMPDIR", base.c_str(), 1);

    ::testing::internal::CaptureStderr();
    std::string dir, again;
    try {
      dir = paths::private_temp_dir(id);
      // Called twice, to show the second call gives the same folder and, for an unsafe base, adds
      // nothing to the log.
      again = paths::private_temp_dir(id);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // This is the fallback folder: home/.cache/<id>.
    const std::string own = home(".cache/" + id);
    // For example, the "sticky" case with id test.vantrel.base3 expects
    // root/bases3/sticky/test.vantrel.base3-<uid>.
    EXPECT_EQ(dir, c.used ? (base / (id + "-" + std::to_string(::getuid()))).string() : own) << c.name;
    EXPECT_EQ(again, dir) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    if (c.used) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      // Said once, naming the base and the folder taken instead.
      EXPECT_NE(log.find("the temporary folder " + base.string()), std::string::npos) << c.name << ": " << log;
      EXPECT_NE(log.find(own), std::string::npos) << c.name << ": " << log;
      // The first and last positions match only if the fallback folder is named exactly once
      // across both calls.
      EXPECT_EQ(log.find(own), log.rfind(own)) << c.name << ": " << log;
      // Nothing was made in the base.
      EXPECT_TRUE(fsys::is_empty(base)) << c.name;
    }
  }

  // A link (in a sticky folder, where whoever made it may replace it) is
  // followed once: the folder is where it led.
  const fsys::path real = root / "real-base";
  fsys::create_directory(real);
  const fsys::path shared = root / "shared";
  fsys::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  fsys::create_directory_symlink(real, shared / "link");
  ::setenv("TMPDIR", (shared / "link").c_str(), 1);
  // The folder is made under real, not under shared/link, because the link is resolved once and
  // its target is used.
  EXPECT_EQ(paths::private_temp_dir("test.vantrel.linked"), (real / ("test.vantrel.linked-" + std::to_string(::getuid()))).string());

  if (!saved_runtime.empty()) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
