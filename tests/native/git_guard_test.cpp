// The guard on the git runs the program makes by itself: its tables, then a
// hostile repository read through "plugin:shell|execute" with the real git.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/core/app.hpp"
#include "platform/core/git_guard.hpp"
#include "platform/core/services.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;
using git_guard::Settings;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::TempFolder;

// Expected overrides for one filter driver: empty clean, smudge and process commands plus
// required=false, so git runs no program for it and does not fail for lacking it. Rows compare
// whole sequences, so these four keys must come in this order.
Settings blanks_of_filter(const std::string& name) {
  return {{"filter." + name + ".clean", ""},
          {"filter." + name + ".smudge", ""},
          {"filter." + name + ".process", ""},
          {"filter." + name + ".required", "false"}};
}

// Expected overrides for one diff driver, textconv before command; the order is part of what
// driver_overrides must produce.
Settings blanks_of_diff(const std::string& name) {
  return {{"diff." + name + ".textconv", ""}, {"diff." + name + ".command", ""}};
}

// Appends b after a; a is taken by value so the caller's list is untouched, and the expected
// filters-then-diff order comes from argument order.
Settings joined(Settings a, const Settings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// driver_overrides reads configuration key names, one per line, and returns blanks for every
// driver named. Each driver gets one set however many of its keys appear, the name is everything
// between the section and the last dot (so "filter.a=b.c.clean" gives "a=b.c"), two-part keys such
// as diff.external name no driver, and all filters come before all diff drivers whatever the
// listing order.
TEST(GitGuard, EveryDriverTheConfigurationListsIsBlanked) {
  struct Row {
    const char* what;
    std::string listing;
    Settings want;
  };
  const Row rows[] = {
      {"nothing configured", "", {}},
      {"one filter, each key once", "filter.evil.clean\nfilter.evil.smudge\nfilter.evil.required\n",
       blanks_of_filter("evil")},
      {"a process driver", "filter.lfs.process\n", blanks_of_filter("lfs")},
      // "-c filter.a=b.clean=" would set "filter.a" to "b.clean=" and leave the driver.
      {"a name holding '=' and '.'", "filter.a=b.c.clean\n", blanks_of_filter("a=b.c")},
      {"a name holding blanks", "filter.two words.smudge\n", blanks_of_filter("two words")},
      {"a name that is not UTF-8", std::string("filter.x") + '\0' + "FF.clean\n", blanks_of_filter("x\xff")},
      {"diff settings without a driver", "diff.external\ndiff.renames\n", {}},
      {"a textconv and an external driver", "diff.tc.textconv\ndiff.ext.command\n",
       joined(blanks_of_diff("tc"), blanks_of_diff("ext"))},
      {"filters before diff drivers", "diff.tc.textconv\nfilter.f.clean\n",
       joined(blanks_of_filter("f"), blanks_of_diff("tc"))},
      {"no final newline", "filter.f.clean", blanks_of_filter("f")},
  };
  for (const auto& row : rows) EXPECT_EQ(git_guard::driver_overrides(row.listing), row.want) << row.what;
}

// guarded_args puts its flags straight after the command word, before any "--" that would turn
// them into paths: status gains --ignore-submodules=dirty, diff gains the two diff flags plus that
// one, log and show gain only the two diff flags, and every other command passes unchanged.
TEST(GitGuard, DiffProducingCommandsGetTheirFlags) {
  using Args = std::vector<std::string>;
  struct Row {
    Args in, want;
  };
  const Row rows[] = {
      {{"status", "--porcelain", "--branch"}, {"status", "--ignore-submodules=dirty", "--porcelain", "--branch"}},
      {{"diff", "--", "a"}, {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "--", "a"}},
      {{"log", "-n", "30"}, {"log", "--no-ext-diff", "--no-textconv", "-n", "30"}},
      {{"show", "HEAD:a.txt"}, {"show", "--no-ext-diff", "--no-textconv", "HEAD:a.txt"}},
      {{"rev-parse", "--show-toplevel"}, {"rev-parse", "--show-toplevel"}},
      {{"worktree", "list", "--porcelain"}, {"worktree", "list", "--porcelain"}},
      // Only the command word counts, never an argument that reads like one.
      {{"config", "--get", "diff"}, {"config", "--get", "diff"}},
      {{}, {}},
  };
  // A vector of strings has no stream output, so a failure names the input only by its size.
  for (const auto& row : rows) EXPECT_EQ(git_guard::guarded_args(row.in), row.want) << row.in.size();
}

// config_environment numbers its settings after the GIT_CONFIG_COUNT the environment already
// holds, given as text or null, and ends with the new total. Settings passed this way reach git as
// separate key and value, so a key holding '=' such as "filter.a=b.clean" is not split the way
// "-c" would split it.
TEST(GitGuard, SettingsFollowThoseTheEnvironmentAlreadyCarries) {
  const Settings two = {{"core.fsmonitor", "false"}, {"filter.a=b.clean", ""}};
  const Settings from_zero = {{"GIT_CONFIG_KEY_0", "core.fsmonitor"}, {"GIT_CONFIG_VALUE_0", "false"},
                              {"GIT_CONFIG_KEY_1", "filter.a=b.clean"}, {"GIT_CONFIG_VALUE_1", ""},
                              {"GIT_CONFIG_COUNT", "2"}};
  EXPECT_EQ(git_guard::config_environment(two, nullptr), from_zero);
  EXPECT_EQ(git_guard::config_environment(two, ""), from_zero);
  // A count git itself would refuse is not kept.
  EXPECT_EQ(git_guard::config_environment(two, "junk"), from_zero);
  // A negative count is refused too, so numbering starts again at 0.
  EXPECT_EQ(git_guard::config_environment(two, "-3"), from_zero);
  const Settings after_three = {{"GIT_CONFIG_KEY_3", "core.fsmonitor"}, {"GIT_CONFIG_VALUE_3", "false"},
                                {"GIT_CONFIG_KEY_4", "filter.a=b.clean"}, {"GIT_CONFIG_VALUE_4", ""},
                                {"GIT_CONFIG_COUNT", "5"}};
  // With three entries already present, the two settings become entries 3 and 4 and the count
  // becomes 3 + 2 = 5, leaving entries 0 to 2 as they were.
  EXPECT_EQ(git_guard::config_environment(two, "3"), after_three);
}

// A repository as an archive or a synced folder carries it: every setting
// that names a program points at a command leaving a marker file, with the
// attributes that bring the filters and textconv drivers into play, a
// submodule with drivers of its own, and a signed commit on top.
const char* kFixture = R"SH(set -e
M="$1"; R="$2"
git init -q -b main "$R/sub"
cd "$R/sub"
echo s > s.txt
printf '*.txt filter=subf\n' > .gitattributes
git add -A && git commit -qm sub
git init -q -b main "$R/repo"
cd "$R/repo"
echo one > a.txt
echo two > b.dat
printf '*.txt filter=evil diff=tc\n*.dat filter=a=b diff=ext\n' > .gitattributes
git add -A && git commit -qm first
git -c protocol.file.allow=always submodule add -q "$R/sub" sub
git commit -qm submodule
tree=$(git rev-parse 'HEAD^{tree}')
parent=$(git rev-parse HEAD)
signed=$(printf 'tree %s\nparent %s\nauthor t <t@t> 1700000000 +0000\ncommitter t <t@t> 1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQ==\n -----END PGP SIGNATURE-----\n\nsigned\n' "$tree" "$parent" | git hash-object -t commit -w --stdin)
git update-ref refs/heads/main "$signed"
mkdir hooks
for h in pre-commit post-index-change post-checkout reference-transaction; do
  printf '#!/bin/sh\ntouch "%s/hook-%s"\n' "$M" "$h" > "hooks/$h"
  chmod +x "hooks/$h"
done
printf '#!/bin/sh\ntouch "%s/gpg"\nexit 1\n' "$M" > "$R/gpg.sh"
chmod +x "$R/gpg.sh"
cat >> .git/config <<EOF
[core]
	fsmonitor = "touch $M/fsmonitor; false #"
	hooksPath = hooks
	pager = "touch $M/pager; cat"
	sshCommand = "touch $M/ssh"
	askPass = "touch $M/askpass"
[diff]
	external = "touch $M/external; true"
[diff "tc"]
	textconv = "touch $M/textconv; cat"
[diff "ext"]
	command = "touch $M/diffcommand; true"
[filter "evil"]
	clean = "touch $M/clean; cat"
	smudge = "touch $M/smudge; cat"
	required = true
[filter "a=b"]
	clean = "touch $M/eqclean; cat"
[credential]
	helper = "!touch $M/credential"
[log]
	showSignature = true
[gpg]
	program = "$R/gpg.sh"
EOF
cat >> .git/modules/sub/config <<EOF
[core]
	fsmonitor = "touch $M/subfsmonitor; false #"
[filter "subf"]
	clean = "touch $M/subclean; cat"
EOF
)SH";

class HostileRepository : public ::testing::Test {
 protected:
  // HOME points at an empty folder and GIT_CONFIG_NOSYSTEM is set, so only the fixture's
  // repository configuration can name programs; the author and committer variables let the
  // fixture's commits succeed without a user configuration.
  void SetUp() override {
    fsys::create_directories(markers);
    fsys::create_directories(temp.path() / "home");
    saved_home = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", (temp.path() / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "t", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "t@t", 1);
    ::setenv("GIT_COMMITTER_NAME", "t", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "t@t", 1);
    fsys::path script = temp.path() / "fixture.sh";
    std::ofstream(script) << kFixture;
    std::string cmd = "sh '" + script.string() + "' '" + markers.string() + "' '" + temp.path().string() + "'";
    // The script runs under set -e, so any failing fixture step makes sh exit nonzero and the test
    // stops before running against a half-built repository.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Without this, the index written by the fixture's commits would still match the files and git
    // could skip the clean filters the tests expect.
    make_stat_dirty();

    // An app with the default grant and only the shell service, which serves
    // "plugin:shell|execute" for git().
    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.gitguard";
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    services::register_shell(*app);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home.c_str(), 1);
    for (const char* name : {"GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                             "GIT_COMMITTER_EMAIL"})
      ::unsetenv(name);
  }

  // Same size, newer time: git must hash the files again, through the clean
  // filters, to know whether they changed.
  void make_stat_dirty() {
    auto later = fsys::file_time_type::clock::now() + std::chrono::seconds(30);
    for (const auto& p : {repo / "a.txt", repo / "b.dat", repo / "sub" / "s.txt"}) fsys::last_write_time(p, later);
  }

  // Sorted so comparisons with fixed lists do not depend on directory order.
  std::vector<std::string> markers_written() {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(markers)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs git in the repository through the page-facing shell service with escapeBytes set; json
  // update lets a key in extra replace a default of the same name.
  Answer git(std::vector<std::string> args, json extra = json::object()) {
    json a = {{"program", "git"}, {"args", args}, {"cwd", repo.string()}, {"escapeBytes", true}};
    a.update(extra);
    return page_call(*app, "plugin:shell|execute", std::move(a));
  }

  TempFolder temp{"git-guard-test-"};
  // Declared after temp because members are initialized in declaration order, so temp's path
  // already exists here.
  fsys::path markers = temp.path() / "markers", repo = temp.path() / "repo";
  std::string saved_home;
  std::unique_ptr<App> app;
};

TEST_F(HostileRepository, TheProgramsOwnReadsStartNothingItNames) {
  // The fixture is hostile: a plain status starts the repository's programs.
  (void)std::system(("cd '" + repo.string() + "' && git status --porcelain >/dev/null 2>&1").c_str());
  // Plain git must leave these six markers, proving the fixture is hostile; otherwise the empty
  // checks below would prove nothing.
  ASSERT_EQ(markers_written(), (std::vector<std::string>{"clean", "eqclean", "fsmonitor", "hook-post-index-change",
                                                          "subclean", "subfsmonitor"}));
  // The plain status refreshed the index, so the markers are cleared and the stat made dirty again
  // before the guarded reads.
  fsys::remove_all(markers);
  fsys::create_directories(markers);
  make_stat_dirty();

  struct Row {
    std::vector<std::string> args;
    std::string out;  // a part of what the read must still answer
  };
  // Each row is one of the program's own reads against this repository, including log on the
  // signed commit with showSignature set; each must still return the fragment in out while leaving
  // no marker.
  const Row rows[] = {
      {{"rev-parse", "--show-toplevel"}, fsys::canonical(repo).string()},
      {{"rev-parse", "--path-format=absolute", "--git-common-dir"}, "/.git"},
      {{"status", "--porcelain", "--branch"}, "## main"},
      {{"show", "HEAD:a.txt"}, "one\n"},
      {{"show", "HEAD:b.dat"}, "two\n"},
      {{"log", "-n", "30", "--pretty=format:%h%x1f%s%x1f%cr%x1f%an"}, "\x1fsigned\x1f"},
      {{"log", "-1", "--pretty=%s"}, "signed"},
      {{"log", "-p"}, "+one"},
      {{"diff", "HEAD~2", "HEAD"}, "sub"},
      {{"worktree", "list", "--porcelain"}, "branch refs/heads/main"},
      {{"config", "--get", "submodule.sub.url"}, "/sub"},
  };
  for (const auto& row : rows) {
    // Any read may refresh the index, so each row gets the same dirty start.
    make_stat_dirty();
    Answer r = git(row.args);
    // ok covers only the service call; git's exit code is checked next in code.
    ASSERT_TRUE(r.ok) << row.args[0] << ": " << r.value;
    EXPECT_EQ(r.value["code"], 0) << row.args[0] << ": " << r.value["stderr"];
    EXPECT_NE(r.value["stdout"].get<std::string>().find(row.out), std::string::npos)
        << row.args[0] << ": " << r.value["stdout"];
    // The last argument tells apart rows that share a command word.
    EXPECT_EQ(markers_written(), std::vector<std::string>{}) << row.args[0] << " " << row.args.back();
  }
}

// With keepRepoSettings the user's own add and commit must run the repository's pre-commit hook
// and clean filter; other markers may appear too, hence a search rather than a full-list
// comparison.
TEST_F(HostileRepository, TheUsersCommitKeepsTheRepositorysSettings) {
  std::ofstream(repo / "a.txt") << "changed\n";
  const json own = {{"keepRepoSettings", true}};
  Answer add = git({"add", "--", "a.txt"}, own);
  ASSERT_TRUE(add.ok) << add.value;
  ASSERT_EQ(add.value["code"], 0) << add.value["stderr"];
  Answer commit = git({"commit", "-m", "by the user"}, own);
  ASSERT_TRUE(commit.ok) << commit.value;
  EXPECT_EQ(commit.value["code"], 0) << commit.value["stderr"];
  auto written = markers_written();
  EXPECT_NE(std::find(written.begin(), written.end(), "hook-pre-commit"), written.end());
  EXPECT_NE(std::find(written.begin(), written.end(), "clean"), written.end());
}

TEST_F(HostileRepository, AConfigurationGitCannotReadFailsTheRead) {
  std::ofstream(repo / ".git" / "config", std::ios::app) << "[broken\n";
  Answer r = git({"status", "--porcelain", "--branch"});
  ASSERT_TRUE(r.ok) << r.value;
  // The read must fail with git's own complaint about the configuration rather than run with
  // settings lost, and still start nothing.
  EXPECT_NE(r.value["code"], 0);
  EXPECT_NE(r.value["stderr"].get<std::string>().find("config"), std::string::npos) << r.value["stderr"];
  EXPECT_EQ(markers_written(), std::vector<std::string>{});
}

}  // namespace
