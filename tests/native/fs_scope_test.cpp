// The file-system service inside FsScope: what is inside, what climbs or
// links out, and the operations themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "main/process_start.hpp"
#include "platform/core/app.hpp"
#include "platform/core/fs_service.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::read_all;
using vantrel::testing::TempFolder;

// HOME is <root>/home; <root>/outside is outside every scope folder.
class FsService : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root / "home";
    outside = root / "outside";
    fsys::create_directories(home / "project" / "src");
    fsys::create_directories(outside);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::ofstream(home / "project" / "README.md") << "hello";
    std::ofstream(outside / "secret.txt") << "secret";
    fsys::create_symlink(outside, home / "link-out");
    fsys::create_symlink(outside / "secret.txt", home / "secret-link");
    fsys::create_symlink("project", home / "link-in");

    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.fs";
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    services::register_fs(*app);
  }

  Answer call(const std::string& command, json args) { return page_call(*app, "plugin:fs|" + command, std::move(args)); }
  // A fresh home `user` and a note outside every scope folder, in `folder`.
  std::string note_outside(const fsys::path& user, const std::string& folder) {
    fsys::create_directories(user);
    ::setenv("HOME", user.c_str(), 1);
    fsys::create_directories(outside / folder);
    std::ofstream(outside / folder / "n.txt") << "note";
    return (outside / folder / "n.txt").string();
  }
  std::string h(const std::string& rel) const { return (home / rel).string(); }

  TempFolder temp{"fs-test-"};
  fsys::path root = temp.path(), home, outside;
  std::unique_ptr<App> app;
};

TEST_F(FsService, ReadingIsAllowedOnlyInsideTheScope) {
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {h("project/README.md"), true},
      {h("project/src/../README.md"), true},
      {h("./project//README.md"), true},
      {h("link-in/README.md"), true},                              // a link that stays inside
      {(outside / "secret.txt").string(), false},                  // plainly outside
      {h("../outside/secret.txt"), false},                         // climbs out
      {h("project/../../outside/secret.txt"), false},
      {h("link-out/secret.txt"), false},                           // a folder link leads out
      {h("secret-link"), false},                                   // a file link leads out
      {h("link-out/../outside/secret.txt"), false},                // ".." from where the link led
      {h("link-out/../home/project/README.md"), true},
      {h("nope/../link-out/secret.txt"), false},                   // ".." past a missing folder, then a link
      {h("nope/deeper/../../link-out/secret.txt"), false},
      {h("nope/../nope2/../secret-link"), false},
      {h("nope/../project/README.md"), true},
      {"project/README.md", false},                                // relative
      {"", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    Answer r = call("read_text_file", {{"path", c.path}});
    if (c.allowed) {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.value;
      EXPECT_EQ(r.value, "hello") << c.path;
    } else {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ(r.value, "forbidden path: " + c.path);
    }
  }
}

TEST_F(FsService, WritesAndFoldersCannotEscapeEither) {
  EXPECT_EQ(call("write_text_file", {{"path", h("link-out/new.txt")}, {"contents", "x"}}).value,
            "forbidden path: " + h("link-out/new.txt"));
  EXPECT_FALSE(fsys::exists(outside / "new.txt"));
  EXPECT_FALSE(call("write_text_file", {{"path", h("secret-link")}, {"contents", "x"}}).ok);
  EXPECT_EQ(read_all(outside / "secret.txt"), "secret");
  EXPECT_FALSE(call("mkdir", {{"path", h("../outside/made")}, {"recursive", true}}).ok);
  EXPECT_FALSE(fsys::exists(outside / "made"));
  EXPECT_FALSE(call("exists", {{"path", (outside / "secret.txt").string()}}).ok);
  EXPECT_FALSE(call("read_dir", {{"path", h("link-out")}}).ok);
}

// A missing folder followed by ".." must not switch off link checking for
// what comes after it.
TEST_F(FsService, AMissingFolderThenDotDotStillChecksLinks) {
  const std::string via = h("nope/../link-out");
  struct Case {
    std::string command;
    json args;
    std::string refused;
  } cases[] = {
      {"write_text_file", {{"path", via + "/new.txt"}, {"contents", "x"}}, via + "/new.txt"},
      {"write_text_file", {{"path", h("nope/../secret-link")}, {"contents", "x"}}, h("nope/../secret-link")},
      {"read_dir", {{"path", via}}, via},
      {"read_dir", {{"path", via + "/"}}, via + "/"},
      {"mkdir", {{"path", via + "/made"}, {"recursive", true}}, via + "/made"},
      {"mkdir", {{"path", h("nope/x/../../link-out/made")}, {"recursive", true}}, h("nope/x/../../link-out/made")},
      {"exists", {{"path", via + "/secret.txt"}}, via + "/secret.txt"},
      {"rename", {{"oldPath", via + "/secret.txt"}, {"newPath", h("stolen.txt")}}, via + "/secret.txt"},
      {"rename", {{"oldPath", h("project/README.md")}, {"newPath", via + "/x.md"}}, via + "/x.md"},
      {"remove", {{"path", via + "/secret.txt"}}, via + "/secret.txt"},
  };
  for (const auto& c : cases) {
    Answer r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.value, "forbidden path: " + c.refused) << c.command;
  }
  EXPECT_EQ(read_all(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fsys::exists(outside / "new.txt"));
  EXPECT_FALSE(fsys::exists(outside / "made"));
  EXPECT_FALSE(fsys::exists(outside / "x.md"));
  EXPECT_FALSE(fsys::exists(home / "stolen.txt"));
  EXPECT_TRUE(fsys::exists(home / "project" / "README.md"));
  EXPECT_FALSE(fsys::exists(home / "nope"));
}

TEST_F(FsService, RenameChecksBothPaths) {
  Answer out = call("rename", {{"oldPath", h("project/README.md")}, {"newPath", (outside / "x.md").string()}});
  EXPECT_EQ(out.value, "forbidden path: " + (outside / "x.md").string());
  Answer in = call("rename", {{"oldPath", (outside / "secret.txt").string()}, {"newPath", h("stolen.txt")}});
  EXPECT_EQ(in.value, "forbidden path: " + (outside / "secret.txt").string());
  Answer via_link = call("rename", {{"oldPath", h("project/README.md")}, {"newPath", h("link-out/x.md")}});
  EXPECT_FALSE(via_link.ok);
  EXPECT_TRUE(fsys::exists(home / "project" / "README.md"));
  EXPECT_TRUE(fsys::exists(outside / "secret.txt"));

  ASSERT_TRUE(call("rename", {{"oldPath", h("project/README.md")}, {"newPath", h("project/NOTES.md")}}).ok);
  EXPECT_EQ(read_all(home / "project" / "NOTES.md"), "hello");
}

TEST_F(FsService, RemovingALinkRemovesTheLinkNotItsTarget) {
  ASSERT_TRUE(call("remove", {{"path", h("link-out")}, {"recursive", true}}).ok);
  EXPECT_FALSE(fsys::is_symlink(home / "link-out"));
  EXPECT_EQ(read_all(outside / "secret.txt"), "secret");
  ASSERT_TRUE(call("remove", {{"path", h("secret-link")}}).ok);
  EXPECT_TRUE(fsys::exists(outside / "secret.txt"));
}

TEST_F(FsService, TheOperationsDoWhatTheyName) {
  ASSERT_TRUE(call("mkdir", {{"path", h("a/b/c")}, {"recursive", true}}).ok);
  EXPECT_TRUE(fsys::is_directory(home / "a" / "b" / "c"));
  EXPECT_FALSE(call("mkdir", {{"path", h("x/y")}}).ok);  // parent missing, not recursive

  const std::string text = "line one\nzwei \xC3\xBC\n";
  ASSERT_TRUE(call("write_text_file", {{"path", h("a/b/c/t.txt")}, {"contents", text}}).ok);
  EXPECT_EQ(call("read_text_file", {{"path", h("a/b/c/t.txt")}}).value, text);
  ASSERT_TRUE(call("write_text_file", {{"path", h("a/b/c/t.txt")}, {"contents", "short"}}).ok);
  EXPECT_EQ(read_all(home / "a" / "b" / "c" / "t.txt"), "short");

  Answer listing = call("read_dir", {{"path", h("")}});
  ASSERT_TRUE(listing.ok) << listing.value;
  json by_name;
  for (const auto& e : listing.value) by_name[e["name"].get<std::string>()] = e;
  EXPECT_EQ(by_name["project"], (json{{"name", "project"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  fsys::create_symlink(root / "gone", home / "dangling");
  listing = call("read_dir", {{"path", h("")}});
  ASSERT_TRUE(listing.ok) << listing.value;
  for (const auto& e : listing.value) by_name[e["name"].get<std::string>()] = e;
  // Links are listed as what they lead to, and flagged.
  struct Row {
    const char* name;
    bool dir, file;
  } rows[] = {{"link-in", true, false}, {"link-out", true, false}, {"secret-link", false, true}, {"dangling", false, false}};
  for (const auto& r : rows)
    EXPECT_EQ(by_name[r.name], (json{{"name", r.name}, {"isDirectory", r.dir}, {"isFile", r.file}, {"isSymlink", true}}));

  EXPECT_EQ(call("exists", {{"path", h("a/b/c/t.txt")}}).value, true);
  EXPECT_EQ(call("exists", {{"path", h("a/nope")}}).value, false);

  EXPECT_FALSE(call("remove", {{"path", h("a")}}).ok);  // not empty, not recursive
  ASSERT_TRUE(call("remove", {{"path", h("a")}, {"recursive", true}}).ok);
  EXPECT_FALSE(fsys::exists(home / "a"));
  Answer gone = call("remove", {{"path", h("a")}});
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.value.get<std::string>().find(h("a")), std::string::npos);
}

TEST_F(FsService, TextIsUtf8AndOddFilesAreRefused) {
  std::ofstream(home / "latin1.txt", std::ios::binary) << "caf\xE9 \xFF!";
  EXPECT_EQ(call("read_text_file", {{"path", h("latin1.txt")}}).value, "caf\xEF\xBF\xBD \xEF\xBF\xBD!");
  Answer folder = call("read_text_file", {{"path", h("project")}});
  EXPECT_FALSE(folder.ok);
  // A FIFO would block the UI thread forever.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(call("read_text_file", {{"path", h("fifo")}}).ok);
}

// Options the editor uses so that an edit never destroys a file it did not mean to touch.
TEST_F(FsService, StrictReadExclusiveCreateAndNoReplaceRenameLeaveFilesAsTheyWere) {
  std::ofstream(home / "latin1.txt", std::ios::binary) << "caf\xE9";
  Answer strict = call("read_text_file", {{"path", h("latin1.txt")}, {"strict", true}});
  EXPECT_FALSE(strict.ok);
  EXPECT_NE(strict.value.get<std::string>().find("not valid UTF-8"), std::string::npos) << strict.value;
  EXPECT_EQ(call("read_text_file", {{"path", h("project/README.md")}, {"strict", true}}).value, "hello");

  Answer create = call("write_text_file", {{"path", h("project/README.md")}, {"contents", ""}, {"createNew", true}});
  EXPECT_FALSE(create.ok);
  EXPECT_EQ(create.value, "already exists");
  EXPECT_EQ(read_all(home / "project" / "README.md"), "hello");
  EXPECT_TRUE(call("write_text_file", {{"path", h("project/new.ts")}, {"contents", ""}, {"createNew", true}}).ok);
  EXPECT_TRUE(fsys::exists(home / "project" / "new.ts"));

  std::ofstream(home / "project" / "other.txt") << "other";
  Answer onto = call("rename", {{"oldPath", h("project/other.txt")}, {"newPath", h("project/README.md")}, {"noReplace", true}});
  EXPECT_FALSE(onto.ok);
  EXPECT_EQ(onto.value, "already exists");
  EXPECT_EQ(read_all(home / "project" / "README.md"), "hello");
  EXPECT_EQ(read_all(home / "project" / "other.txt"), "other");
  EXPECT_TRUE(call("rename", {{"oldPath", h("project/other.txt")}, {"newPath", h("project/moved.txt")}, {"noReplace", true}}).ok);
  EXPECT_EQ(read_all(home / "project" / "moved.txt"), "other");
}

TEST_F(FsService, ReadWithMaximumSizeRefusesLargerFiles) {
  std::ofstream(home / "small.txt") << std::string(100, 'a');
  std::ofstream(home / "big.log") << std::string(200000, 'b');
  struct Case {
    const char* file;
    json max;
    bool ok;
  } cases[] = {
      {"small.txt", 100, true},  // exactly the maximum is still read
      {"small.txt", 99, false},
      {"big.log", 65536, false},
      {"big.log", nullptr, true},  // no maximum: read whole
      {"big.log", 200000, true},
  };
  for (const auto& c : cases) {
    json args{{"path", h(c.file)}};
    if (!c.max.is_null()) args["maxBytes"] = c.max;
    Answer r = call("read_text_file", args);
    EXPECT_EQ(r.ok, c.ok) << c.file << " " << c.max.dump();
    if (!c.ok) EXPECT_NE(r.value.get<std::string>().find("larger than"), std::string::npos);
  }
  EXPECT_FALSE(call("read_text_file", {{"path", h("small.txt")}, {"maxBytes", "big"}}).ok);
}

TEST(FsResolve, FollowsLinksTheWayTheKernelDoes) {
  const TempFolder temp("fs-resolve-");
  const fsys::path& root = temp.path();
  fsys::create_directories(root / "a" / "b");
  fsys::create_symlink(root / "a" / "b", root / "jump");
  fsys::create_symlink("loop2", root / "loop1");
  fsys::create_symlink("loop1", root / "loop2");
  const std::string r = fsys::canonical(root).string();
  EXPECT_EQ(fs::resolve(r + "/jump/../x", true), r + "/a/x");
  EXPECT_EQ(fs::resolve(r + "/jump", false), r + "/jump");
  EXPECT_EQ(fs::resolve(r + "/jump", true), r + "/a/b");
  EXPECT_EQ(fs::resolve(r + "/new/deeper/../file", true), r + "/new/file");
  EXPECT_EQ(fs::resolve(r + "/new/../jump/x", true), r + "/a/b/x");
  EXPECT_EQ(fs::resolve(r + "/new/deeper/../../jump", true), r + "/a/b");
  EXPECT_EQ(fs::resolve(r + "/new/../loop1", true), "");
  EXPECT_EQ(fs::resolve(r + "/loop1/x", true), "");
  EXPECT_EQ(fs::resolve("/..", true), "/");
}

// Names in a folder other than the save's own leftovers.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A save that fails part-way (here the user's file size limit cuts the write,
// as a full disk would) leaves the old text whole under every name, makes no
// new file and leaves no temporary file behind: a file with one name, one
// with a second hard link and a writable one in a read-only folder (both
// written in place), and a new file. Each save runs in a child under the
// limit with the host's own signal settings, so the kernel's SIGXFSZ would
// end it; the read-only folder's as an unprivileged user, for whom the
// folder's mode counts.
TEST_F(FsService, AFailedSaveLeavesTheFileAsItWas) {
  const std::string old_text(14 * 1024, 'o');
  const fsys::path project = home / "project", locked = home / "locked";
  std::ofstream(project / "big.txt", std::ios::binary) << old_text;
  ::chmod((project / "big.txt").c_str(), 0640);
  std::ofstream(project / "linked.txt", std::ios::binary) << old_text;
  fsys::create_hard_link(project / "linked.txt", project / "other-name.txt");
  fsys::create_directories(locked);
  std::ofstream(locked / "open.txt", std::ios::binary) << old_text;
  ::chmod((locked / "open.txt").c_str(), 0666);
  for (const fsys::path& p : {root, home}) ::chmod(p.c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  const auto before = names_in(project);

  struct Row {
    const char* path;
    bool unprivileged;
    std::vector<fsys::path> keep_old_text;
  } rows[] = {
      {"project/big.txt", false, {project / "big.txt"}},
      {"project/linked.txt", false, {project / "linked.txt", project / "other-name.txt"}},
      {"project/fresh.txt", false, {}},
      {"locked/open.txt", true, {locked / "open.txt"}},
  };
  for (const auto& row : rows) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (row.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
      app::set_host_signals();
      rlimit cut{};
      ::getrlimit(RLIMIT_FSIZE, &cut);
      cut.rlim_cur = 64 * 1024;
      if (::setrlimit(RLIMIT_FSIZE, &cut) != 0) ::_exit(11);
      Answer a = call("write_text_file", {{"path", h(row.path)}, {"contents", std::string(200 * 1024, 'n')}});
      const std::string said = std::string(a.ok ? "ok: " : "error: ") + (a.value.is_string() ? a.value.get<std::string>() : a.value.dump());
      (void)!::write(pipe_fds[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << row.path << ": ended by " << strsignal(WTERMSIG(status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.path << " " << status;
    EXPECT_EQ(said, "error: failed to write " + h(row.path) + ": " + std::strerror(EFBIG)) << row.path;
    for (const auto& p : row.keep_old_text) EXPECT_EQ(read_all(p), old_text) << row.path << ": " << p;
  }
  EXPECT_EQ(names_in(project), before);
  EXPECT_FALSE(fsys::exists(project / "fresh.txt"));
  EXPECT_EQ(fsys::hard_link_count(project / "linked.txt"), 2u);
  EXPECT_EQ(names_in(locked), (std::vector<std::string>{"open.txt"}));
  ::chmod(locked.c_str(), 0755);

  // A save that succeeds replaces the text and keeps the file's mode.
  ASSERT_TRUE(call("write_text_file", {{"path", h("project/big.txt")}, {"contents", "new"}}).ok);
  EXPECT_EQ(read_all(project / "big.txt"), "new");
  EXPECT_EQ(fsys::status(project / "big.txt").permissions() & fsys::perms::mask,
            fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read);
  // In place, a shorter text leaves nothing of the longer one after it.
  ASSERT_TRUE(call("write_text_file", {{"path", h("project/linked.txt")}, {"contents", "short"}}).ok);
  EXPECT_EQ(read_all(project / "other-name.txt"), "short");
  EXPECT_EQ(names_in(project), before);
}

// Through a link the file it leads to is written and the link stays; a file
// with other names is written in place so they all see the new text.
TEST_F(FsService, SavesKeepLinksAndOtherNames) {
  std::ofstream(home / "project" / "real.txt") << "old";
  fsys::create_symlink("real.txt", home / "project" / "via-link.txt");
  std::ofstream(home / "project" / "one.txt") << "old";
  fsys::create_hard_link(home / "project" / "one.txt", home / "project" / "two.txt");
  struct Row {
    const char* write;
    const char* read_back;
    bool link_stays;
  } rows[] = {
      {"project/via-link.txt", "project/real.txt", true},
      {"project/one.txt", "project/two.txt", false},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(call("write_text_file", {{"path", h(r.write)}, {"contents", std::string("new ") + r.write}}).ok) << r.write;
    EXPECT_EQ(read_all(home / r.read_back), std::string("new ") + r.write) << r.write;
    if (r.link_stays) EXPECT_TRUE(fsys::is_symlink(home / r.write)) << r.write;
  }
  EXPECT_EQ(fsys::hard_link_count(home / "project" / "one.txt"), 2u);
}

// In a folder where nothing new may be made, a writable file is still saved
// (in place); a file that is not writable is refused and keeps its text. Run
// as an unprivileged user, where the folder's mode counts.
TEST_F(FsService, SavesInAReadOnlyFolder) {
  const fsys::path dir = home / "locked";
  fsys::create_directories(dir);
  std::ofstream(dir / "open.txt") << "old";
  std::ofstream(dir / "shut.txt") << "old";
  ::chmod((dir / "open.txt").c_str(), 0666);
  ::chmod((dir / "shut.txt").c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    uid = gid = 65534;
    for (const fsys::path& p : {root, home, dir}) ::chmod(p.c_str(), p == dir ? 0555 : 0755);
    (void)!::chown((dir / "open.txt").c_str(), uid, gid);
    (void)!::chown((dir / "shut.txt").c_str(), uid, gid);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(10);
    const bool open_ok = call("write_text_file", {{"path", h("locked/open.txt")}, {"contents", "new"}}).ok;
    const bool shut_ok = call("write_text_file", {{"path", h("locked/shut.txt")}, {"contents", "new"}}).ok;
    ::_exit((open_ok ? 0 : 1) | (shut_ok ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(dir / "open.txt"), "new");
  EXPECT_EQ(read_all(dir / "shut.txt"), "old");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"open.txt", "shut.txt"}));
}

// Every path under `dir` with its kind and a file's text, links not followed.
std::vector<std::string> snapshot(const fsys::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fsys::recursive_directory_iterator(dir)) {
    const std::string rel = fsys::relative(e.path(), dir).string();
    if (e.is_symlink()) out.push_back(rel + " -> " + fsys::read_symlink(e.path()).string());
    else if (e.is_directory()) out.push_back(rel + "/");
    else out.push_back(rel + ": " + read_all(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Makes openat2 unknown to this process, as on a kernel without it.
bool without_openat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A folder in the scope and a link in the home folder to one outside trade
// places all the while (as another program of the user's can make them): no
// operation acts on what lies outside or lists any of it. Run with the
// kernel's own walk and, in a child without openat2, with the step-by-step one.
TEST_F(FsService, TheScopeHoldsWhileFoldersTradePlaces) {
  const fsys::path in = home / "swap", link = home / "swap-link", far = outside / "far";
  fsys::create_directories(in / "victim");
  std::ofstream(in / "f.txt") << "in";
  auto make_far = [&] {
    fsys::remove_all(far);
    fsys::create_directories(far / "victim");
    std::ofstream(far / "f.txt") << "out";
    std::ofstream(far / "only-outside.txt") << "far away";
    std::ofstream(far / "victim" / "keep.txt") << "keep";
  };
  make_far();
  fsys::create_symlink(far, link);
  const auto outside_before = snapshot(outside);
  // The inside folder, under whichever name it has at the moment.
  const int inner = ::open(in.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(inner, 0);
  const std::string readme = h("project/README.md");
  auto restore = [&] {
    ::unlinkat(inner, "new.txt", 0);
    ::unlinkat(inner, "made/deeper", AT_REMOVEDIR);
    ::unlinkat(inner, "made", AT_REMOVEDIR);
    ::mkdirat(inner, "victim", 0755);
    if (::renameat(AT_FDCWD, h("moved.txt").c_str(), inner, "f.txt") != 0) {
      const int fd = ::openat(inner, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) (void)!::write(fd, "in", 2), ::close(fd);
    }
    ::renameat(inner, "README.md", AT_FDCWD, readme.c_str());
  };

  struct Row {
    const char* command;
    json args;
  } rows[] = {
      {"write_text_file", {{"path", h("swap/new.txt")}, {"contents", "planted"}}},
      {"write_text_file", {{"path", h("swap/f.txt")}, {"contents", "planted"}}},
      {"read_dir", {{"path", h("swap")}}},
      {"mkdir", {{"path", h("swap/made")}}},
      {"mkdir", {{"path", h("swap/made/deeper")}, {"recursive", true}}},
      {"remove", {{"path", h("swap/victim")}, {"recursive", true}}},
      {"remove", {{"path", h("swap/f.txt")}}},
      {"rename", {{"oldPath", h("swap/f.txt")}, {"newPath", h("moved.txt")}}},
      {"rename", {{"oldPath", readme}, {"newPath", h("swap/README.md")}}},
      {"exists", {{"path", h("swap/only-outside.txt")}}},
      {"read_text_file", {{"path", h("swap/only-outside.txt")}}},
  };
  auto race = [&](int rounds) {
    std::vector<std::string> problems;
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      while (!stop)
        if (::renameat2(AT_FDCWD, in.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    for (const auto& row : rows) {
      for (int i = 0; i < rounds; ++i) {
        Answer a = call(row.command, row.args);
        const std::string seen = a.value.dump();
        if (a.ok && (seen.find("only-outside") != std::string::npos || seen.find("far away") != std::string::npos ||
                     (std::string(row.command) == "exists" && a.value == true))) {
          problems.push_back(std::string(row.command) + " saw outside: " + seen);
          break;
        }
        restore();
        if (snapshot(outside) != outside_before) {
          problems.push_back(std::string(row.command) + " " + row.args.dump() + " changed what is outside");
          make_far();
          break;
        }
      }
    }
    stop = true;
    swapper.join();
    if (swaps == 0) problems.push_back("the folders never traded places");
    // Back under their own names for the next run.
    struct stat st {};
    if (::lstat(in.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::renameat2(AT_FDCWD, in.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    return problems;
  };

  EXPECT_EQ(race(200), std::vector<std::string>{});

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string said;
    if (!without_openat2()) said = "could not filter openat2\n";
    for (const auto& p : race(200)) said += p + "\n";
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "") << "without openat2";
  ::close(inner);
  EXPECT_EQ(snapshot(outside), outside_before);
}

// The scope's folders are resolved again when one of them is made or
// replaced: what a link in their place led to stops being inside at once.
TEST_F(FsService, TheScopeFollowsItsFoldersBeingReplaced) {
  const fsys::path user = home / "user";
  const std::string note = note_outside(user, "docs");
  EXPECT_FALSE(call("read_text_file", {{"path", note}}).ok);

  fsys::create_symlink(outside / "docs", user / "Documents");
  EXPECT_EQ(call("read_text_file", {{"path", note}}).value, "note");

  fsys::remove(user / "Documents");
  fsys::create_directories(user / "Documents");
  Answer now = call("read_text_file", {{"path", note}});
  EXPECT_FALSE(now.ok);
  EXPECT_EQ(now.value, "forbidden path: " + note);

  // A folder named in the user folders file counts from the next call on.
  fsys::create_directories(user / ".config");
  std::ofstream(user / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (outside / "docs").string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
  EXPECT_EQ(call("read_text_file", {{"path", note}}).value, "note");
}

// The calls of one page message share one check of the scope folders; the
// next message sees a folder replaced in between.
TEST_F(FsService, CallsOfOneMessageShareOneCheckOfTheScope) {
  const fsys::path user = home / "user2";
  const std::string note = note_outside(user, "docs2");
  auto in_message = [&](uint64_t message) {
    bool ok = false;
    Invocation inv;
    inv.name = "plugin:fs|read_text_file";
    inv.args = json{{"path", note}};
    inv.origin = std::string(kAppOrigin) + "/";
    inv.message = message;
    inv.responder = Responder([&](bool answered_ok, json) { ok = answered_ok; });
    route_call(*app, inv);
    return ok;
  };
  fsys::create_symlink(outside / "docs2", user / "Documents");
  EXPECT_TRUE(in_message(1001));
  fsys::remove(user / "Documents");
  fsys::create_directories(user / "Documents");
  EXPECT_TRUE(in_message(1001));  // made together with the first
  EXPECT_FALSE(in_message(1002));
  EXPECT_FALSE(in_message(0));
}

// Within one message the scope folders are checked once, but each file's
// own path is still walked on every call: a folder swapped for a link out
// between two reads of the same message is refused, and what lies outside
// (a FIFO here) is refused without being opened.
TEST_F(FsService, EveryReadChecksItsOwnPathEvenWithinOneMessage) {
  fsys::create_directories(home / "swap");
  std::ofstream(home / "swap" / "f.txt") << "in";
  fsys::create_directories(outside / "swapped");
  std::ofstream(outside / "swapped" / "f.txt") << "out";
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  fsys::create_symlink(outside / "pipe", home / "pipe-link");
  auto read = [&](const std::string& path) {
    Answer a;
    Invocation inv;
    inv.name = "plugin:fs|read_text_file";
    inv.args = json{{"path", path}, {"maxBytes", 1024}};
    inv.origin = std::string(kAppOrigin) + "/";
    inv.message = 3001;
    inv.responder = Responder([&](bool ok, json v) { a = {ok, std::move(v)}; });
    route_call(*app, inv);
    return a;
  };
  const std::string file = h("swap/f.txt");
  EXPECT_EQ(read(file).value, "in");
  fsys::rename(home / "swap", home / "swap-old");
  fsys::create_symlink(outside / "swapped", home / "swap");
  Answer swapped = read(file);
  EXPECT_FALSE(swapped.ok);
  EXPECT_EQ(swapped.value, "forbidden path: " + file);
  EXPECT_EQ(read(h("swap/../swap-old/f.txt")).value, "forbidden path: " + h("swap/../swap-old/f.txt"));  // ".." from where the link led
  EXPECT_EQ(read(h("swap/../../home/swap-old/f.txt")).value, "in");
  EXPECT_EQ(read(h("swap-old/../swap/f.txt")).value, "forbidden path: " + h("swap-old/../swap/f.txt"));
  EXPECT_EQ(read(h("pipe-link")).value, "forbidden path: " + h("pipe-link"));
  EXPECT_EQ(read((outside / "pipe").string()).value, "forbidden path: " + (outside / "pipe").string());
}

}  // namespace
