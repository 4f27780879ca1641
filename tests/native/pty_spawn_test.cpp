// Starting terminal sessions on real pseudo terminals: arguments, program,
// size, folder and environment of the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "../fixtures/pty/harness.hpp"
#include "main/process_start.hpp"
#include "pty/environment.hpp"

namespace vantrel::pty {
namespace {

using testing::Harness;
using testing::ScopedEnv;
using testing::strip_cr;
using testing::TempDir;

// [name, value] pairs, as the page sends them.
json pairs(std::vector<std::pair<std::string, std::string>> list) {
  // Each pair becomes a two-element JSON array, so {{"A", "1"}, {"B", "2"}} yields
  // [["A","1"],["B","2"]], the list form the spawn command parses for env.
  json out = json::array();
  for (auto& [k, v] : list) out.push_back(json::array({k, v}));
  return out;
}

json sh(const std::string& script, json extra = json::object()) {
  json a = {{"command", "/bin/sh"}, {"args", {"-c", script}}, {"cols", 80}, {"rows", 24}};
  // Keys in extra overwrite the defaults, so passing {"cols", 0} replaces the 80 and passing
  // "args" replaces the whole -c script list.
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// One row of the parameterised spawn table; name also becomes the gtest instance name through the
// naming lambda of INSTANTIATE_TEST_SUITE_P.
struct SpawnCase {
  const char* name;
  json args;
  // Exactly one of these: the child's whole output (CR removed), or the
  // start of the rejection text.
  const char* output;
  const char* error_prefix;
};

// gtest calls this overload when it prints a failing parameter, so reports show the case name
// instead of the raw bytes of the struct.
void PrintTo(const SpawnCase& c, std::ostream* os) { *os << c.name; }

class SpawnTable : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnTable, AnswersAsExpected) {
  // Every case gets a fresh HOME and work folder, so the fallback-to-home cases compare against a
  // path that no other run shares.
  TempDir home;
  TempDir work;
  std::string file = work.write("plain.txt", "x");
  ScopedEnv h("HOME", home.path().c_str());
  // A host variable the env cases can watch, to see whether the host's environment reaches the
  // child and what the request's pairs do to it.
  ScopedEnv marker("VANTREL_TEST_HOST_VAR", "from-host");

  const SpawnCase& c = GetParam();
  // The arguments are dumped to text so that the @WORK@, @FILE@ and @HOME@ placeholders can be
  // replaced by this run's paths, then parsed back into JSON.
  std::string text = c.args.dump();
  // Fixture paths are filled in per run.
  auto fill = [&](std::string s) {
    for (auto [key, value] : {std::pair{"@WORK@", work.path()}, {"@FILE@", file}, {"@HOME@", home.path()}})
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::string(key).size(), value);
    return s;
  };
  json args = json::parse(fill(text));

  Harness t;
  // Rejections are compared only up to the case's prefix, and the map must stay empty, which shows
  // that a rejected spawn leaves no session behind.
  if (c.error_prefix) {
    auto err = t.error_of(spawn, {{"args", args}}, "pty_spawn");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->substr(0, fill(c.error_prefix).size()), fill(c.error_prefix)) << *err;
    EXPECT_EQ(t.map().size(), 0u);
  } else {
    // The terminal turns each "\n" into "\r\n", so CRs are stripped before comparing with the
    // table's plain output.
    EXPECT_EQ(strip_cr(t.run(args)), fill(c.output));
  }
}

// Among the cases: a size of 0 by 0 becomes 1 by 1; stty prints rows before cols; "sh" fills $0,
// so the remaining three arguments arrive one each, including the empty one and an unexpanded *; a
// cwd that is a file or is missing falls back to HOME; later env pairs replace earlier ones; an
// empty command is not swapped for the shell.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnTable,
    ::testing::Values(
        SpawnCase{"zero_size_is_one_by_one", sh("stty size", {{"cols", 0}, {"rows", 0}}), "1 1\n", nullptr},
        SpawnCase{"size_is_rows_then_cols", sh("stty size", {{"cols", 132}, {"rows", 43}}), "43 132\n", nullptr},
        SpawnCase{"arguments_arrive_one_each", sh("printf '<%s>' \"$@\"", {{"args", {"-c", "printf '<%s>' \"$@\"", "sh", "a b", "", "*"}}}),
                  "<a b><><*>", nullptr},
        SpawnCase{"program_found_on_path", {{"command", "printf"}, {"args", {"found"}}, {"cols", 80}, {"rows", 24}},
                  "found", nullptr},
        SpawnCase{"cwd_used_when_a_folder", sh("pwd", {{"cwd", "@WORK@"}}), "@WORK@\n", nullptr},
        SpawnCase{"cwd_a_file_falls_back_to_home", sh("pwd", {{"cwd", "@FILE@"}}), "@HOME@\n", nullptr},
        SpawnCase{"cwd_missing_falls_back_to_home", sh("pwd", {{"cwd", "@WORK@/nope"}}), "@HOME@\n", nullptr},
        SpawnCase{"cwd_null_is_home", sh("pwd", {{"cwd", nullptr}}), "@HOME@\n", nullptr},
        SpawnCase{"terminal_type_added", sh("printf '%s %s' \"$TERM\" \"$COLORTERM\""), "xterm-256color truecolor",
                  nullptr},
        SpawnCase{"request_sets_terminal_type", sh("printf '%s %s' \"$TERM\" \"$COLORTERM\"", {{"env", pairs({{"TERM", "vt100"}, {"COLORTERM", ""}})}}),
                  "vt100 ", nullptr},
        SpawnCase{"env_pairs_replace_in_order", sh("printf '%s' \"$VANTREL_TEST_HOST_VAR\"", {{"env", pairs({{"VANTREL_TEST_HOST_VAR", "one"}, {"VANTREL_TEST_HOST_VAR", "two"}})}}),
                  "two", nullptr},
        SpawnCase{"env_names_are_case_sensitive", sh("printf '%s|%s' \"$VANTREL_TEST_HOST_VAR\" \"$vantrel_test_host_var\"", {{"env", pairs({{"vantrel_test_host_var", "low"}})}}),
                  "from-host|low", nullptr},
        SpawnCase{"missing_program", {{"command", "no-such-program-vantrel"}, {"cols", 80}, {"rows", 24}, {"cwd", "@WORK@"}},
                  nullptr, "spawn_command failed: cannot start \"no-such-program-vantrel\" in \"@WORK@\": No such file or directory"},
        SpawnCase{"empty_command_is_not_the_shell", {{"command", ""}, {"cols", 80}, {"rows", 24}}, nullptr,
                  "spawn_command failed: cannot start \"\" in \"@HOME@\": No such file or directory"},
        SpawnCase{"not_executable", {{"command", "@FILE@"}, {"cols", 80}, {"rows", 24}}, nullptr,
                  "spawn_command failed: cannot start \"@FILE@\" in \"@HOME@\": Permission denied"},
        SpawnCase{"missing_rows", {{"cols", 80}}, nullptr,
                  "invalid args `args` for command `pty_spawn`: missing field `rows`"},
        SpawnCase{"missing_cols", {{"rows", 24}}, nullptr,
                  "invalid args `args` for command `pty_spawn`: missing field `cols`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer says when the folder asked for is not there, and where the
// session started instead; an existing folder, or none asked for, adds nothing.
TEST(SpawnFolder, AMissingFolderIsSaidInTheAnswer) {
  TempDir home;
  TempDir work;
  std::string file = work.write("plain.txt", "x");
  ScopedEnv h("HOME", home.path().c_str());
  Harness t;
  struct Case {
    json cwd;
    bool missing;
  };
  // A name that is not UTF-8, in the page's form of it.
  const std::string raw = work.path() + "/gone-" + std::string("\0FF", 3);
  // A missing path and a plain file both count as missing, and the answer then carries cwd_missing
  // true and folder set to HOME; an existing folder or a null cwd adds neither key.
  for (const Case& c : {Case{work.path() + "/gone", true}, Case{file, true}, Case{raw, true}, Case{work.path(), false}, Case{nullptr, false}}) {
    json r = t.call(spawn, {{"args", sh("true", {{"cwd", c.cwd}})}}, "pty_spawn");
    if (c.missing) {
      EXPECT_EQ(r.value("cwd_missing", false), true) << c.cwd.dump();
      EXPECT_EQ(r.value("folder", ""), home.path()) << c.cwd.dump();
    } else {
      EXPECT_FALSE(r.contains("cwd_missing")) << c.cwd.dump();
      EXPECT_FALSE(r.contains("folder")) << c.cwd.dump();
    }
    // The answer's pty_id is passed straight to kill, so each loop round leaves no entry in the
    // map; kill answers null even if the session has already ended.
    t.call(kill, {{"ptyId", r["pty_id"]}});
  }
}

// Wrong types and what execve cannot carry: rejected, nothing started.
TEST(SpawnBadInput, RejectedWithTheRoadsTexts) {
  struct Case {
    json call_args;
    std::string error;
  };
  // Shared start of every type and shape rejection, which names the `args` field before the inner
  // field's message.
  const std::string pre = "invalid args `args` for command `pty_spawn`: ";
  const std::vector<Case> cases = {
      {json::object(), "command pty_spawn missing required key args"},
      {{{"args", nullptr}}, "command pty_spawn missing required key args"},
      {{{"args", "ls"}}, pre + "invalid type: string \"ls\", expected struct PtySpawnArgs"},
      {{{"args", {{"command", 5}, {"cols", 1}, {"rows", 1}}}}, pre + "field `command`: invalid type: integer `5`, expected a string"},
      {{{"args", {{"args", "x"}, {"cols", 1}, {"rows", 1}}}}, pre + "field `args`: invalid type: string \"x\", expected a sequence"},
      {{{"args", {{"args", {1}}, {"cols", 1}, {"rows", 1}}}}, pre + "field `args`: invalid type: integer `1`, expected a string"},
      {{{"args", {{"cwd", true}, {"cols", 1}, {"rows", 1}}}}, pre + "field `cwd`: invalid type: boolean `true`, expected a string"},
      {{{"args", {{"env", json::array({json::array({"A"})})}, {"cols", 1}, {"rows", 1}}}}, pre + "field `env`: invalid length 1, expected a tuple of size 2"},
      {{{"args", {{"env", json::array({json::array({"A", 1})})}, {"cols", 1}, {"rows", 1}}}}, pre + "field `env`: invalid type: integer `1`, expected a string"},
      {{{"args", {{"env", json::array({json::object({{"A", "1"}})})}, {"cols", 1}, {"rows", 1}}}}, pre + "field `env`: invalid type: map, expected a tuple of size 2"},
      {{{"args", {{"env", json::object({{"A", "1"}})}, {"cols", 1}, {"rows", 1}}}}, pre + "field `env`: invalid type: map, expected a sequence"},
      {{{"args", {{"cols", 70000}, {"rows", 1}}}}, pre + "field `cols`: invalid value: integer `70000`, expected u16"},
      {{{"args", {{"cols", -1}, {"rows", 1}}}}, pre + "field `cols`: invalid value: integer `-1`, expected u16"},
      {{{"args", {{"cols", 1}, {"rows", 2.5}}}}, pre + "field `rows`: invalid type: floating point `2.5`, expected u16"},
      {{{"args", {{"cols", 1}, {"rows", nullptr}}}}, pre + "field `rows`: invalid type: null, expected u16"},
      {{{"args", {{"command", std::string("/bin/sh\0x", 9)}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: the program name contains a NUL byte"},
      {{{"args", {{"command", "/bin/echo"}, {"args", {"ok", std::string("a\0b", 3)}}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: argument 2 contains a NUL byte"},
      {{{"args", {{"env", pairs({{"", "v"}})}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: invalid environment variable name \"\""},
      {{{"args", {{"env", pairs({{"A=B", "v"}})}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: invalid environment variable name \"A=B\""},
      {{{"args", {{"env", pairs({{std::string("A\0B", 3), "v"}})}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: invalid environment variable name \"A\\u0000B\""},
      {{{"args", {{"env", pairs({{"A", std::string("v\0w", 3)}})}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: the value of environment variable A contains a NUL byte"},
      // The escape of a NUL byte names no folder: not the home folder in its place.
      {{{"args", {{"cwd", std::string("/tmp\0" "00/../..", 11)}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: the working folder contains a NUL byte"},
      {{{"args", {{"cwd", std::string("/tmp\0", 5)}, {"cols", 1}, {"rows", 1}}}},
       "spawn_command failed: the working folder contains a NUL byte"},
  };
  // The descriptor count is taken after the Harness exists, so its own descriptors are not
  // counted; each rejection must leave the count unchanged.
  Harness t;
  const int fds_before = testing::fd_count();
  for (const auto& c : cases) {
    auto err = t.error_of(spawn, c.call_args, "pty_spawn");
    ASSERT_TRUE(err.has_value()) << c.call_args.dump();
    EXPECT_EQ(*err, c.error) << c.call_args.dump();
  }
  // An empty map together with an unchanged descriptor count shows that no case got as far as
  // opening a terminal.
  EXPECT_EQ(t.map().size(), 0u);
  EXPECT_EQ(testing::fd_count(), fds_before);
}

TEST(SpawnDefaultShell, ShellVariableThenPasswdThenSh) {
  Harness t;
  {
    ScopedEnv shell("SHELL", "/bin/sh");
    // No command key at all: the answer's command names the shell that was chosen, here the value
    // of SHELL.
    json r = t.call(spawn, {{"args", {{"cols", 80}, {"rows", 24}}}}, "pty_spawn");
    EXPECT_EQ(r["command"], "/bin/sh");
    // It is a live interactive shell on the terminal.
    std::string id = r["pty_id"];
    t.start(id);
    t.send(id, "echo $((6*7))x\n");
    EXPECT_TRUE(t.wait_output(id, "42x"));
    t.send(id, "exit\n");
    EXPECT_TRUE(t.wait_exit(id));
  }
  // An unusable or missing SHELL falls back to the passwd entry's shell.
  std::string expect = "/bin/sh";
  // The expectation repeats the fallback rule: the passwd shell only when it exists and is
  // executable, else /bin/sh.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && ::access(pw->pw_shell, X_OK) == 0)
    expect = pw->pw_shell;
  // One value names a shell that does not exist, the other leaves SHELL unset; both must end at
  // the same fallback.
  for (const char* value : {"/no/such/shell", static_cast<const char*>(nullptr)}) {
    ScopedEnv shell("SHELL", value);
    // An explicit null command is treated the same as an absent one.
    json spawn_args = {{"cols", 80}, {"rows", 24}, {"command", nullptr}};
    json r = t.call(spawn, {{"args", spawn_args}}, "pty_spawn");
    EXPECT_EQ(r["command"], expect);
    t.call(kill, {{"ptyId", r["pty_id"]}});
  }
}

// The stored variables are read at every start, not once.
TEST(SpawnEnvironment, RefreshedFromStoredFilesAtEverySpawn) {
  TempDir dir;
  Harness t;
  {
    // The sources are replaced under the map's mutex, the lock this code takes to reach the map's
    // fields while spawns may run.
    std::lock_guard lock(t.map().mutex);
    t.map().env_sources.system_file = dir.path() + "/environment";
    t.map().env_sources.user_dir = dir.path() + "/environment.d";
  }
  ::mkdir((dir.path() + "/environment.d").c_str(), 0700);
  dir.write("environment", "# system\nVANTREL_SYS=\"first\"\nexport VANTREL_BOTH=system\n");
  dir.write("environment.d/20-b.conf", "VANTREL_BOTH=${VANTREL_BOTH}-user\n");
  // 10-a.conf is applied before 20-b.conf, so file names, not write order, decide the order;
  // ignored.txt does not end in .conf and is skipped.
  dir.write("environment.d/10-a.conf", "VANTREL_USER='one two'\nPATH=/vantrel/extra\n");
  dir.write("environment.d/ignored.txt", "VANTREL_IGNORED=yes\n");
  ScopedEnv host_path("PATH", "/usr/bin:/bin");

  const std::string script = "printf '%s|%s|%s|%s|%s' \"$VANTREL_SYS\" \"$VANTREL_BOTH\" \"$VANTREL_USER\" \"$PATH\" \"$VANTREL_IGNORED\"";
  // Traced: the system file gives VANTREL_BOTH=system, 20-b.conf expands it to "system-user", and
  // the user file's PATH is appended after the host's "/usr/bin:/bin".
  EXPECT_EQ(t.run(sh(script)), "first|system-user|one two|/usr/bin:/bin:/vantrel/extra|");

  dir.write("environment", "VANTREL_SYS=second\n");
  ::unlink((dir.path() + "/environment.d/10-a.conf").c_str());
  // Nothing sets VANTREL_BOTH any more, so ${VANTREL_BOTH} expands to empty and leaves "-user";
  // with 10-a.conf gone, VANTREL_USER is unset and PATH is the host's alone.
  EXPECT_EQ(t.run(sh(script)), "second|-user||/usr/bin:/bin|");

  // The request's own pairs still come last.
  EXPECT_EQ(t.run(sh("printf '%s' \"$VANTREL_SYS\"", {{"env", pairs({{"VANTREL_SYS", "mine"}})}})), "mine");
}

TEST(EnvironmentFiles, SystemFileForms) {
  // Comments and blank lines are skipped, spaces around name and value are trimmed, quotes and a
  // leading export are removed, lines without "=" or with a name starting with a digit are
  // dropped, an empty value is kept, $HOME stays literal and a trailing CR is removed.
  auto got = parse_system_environment(
      "# comment\n\nA=1\n  B = \"two words\"  \nexport C='3'\nnot an assignment\n1BAD=x\nD=\nE=$HOME\r\n");
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "1"}, {"B", "two words"}, {"C", "3"}, {"D", ""}, {"E", "$HOME"}};
  EXPECT_EQ(got, want);
}

TEST(EnvironmentFiles, UserFileExpansionAndPath) {
  struct Case {
    std::string start_path;  // empty: no PATH yet
    std::string text;
    std::string name, value;
  };
  // A bare PATH assignment appends to an existing PATH instead of replacing it; $PATH and ${PATH}
  // expand; :- and :+ follow shell rules; single quotes stop expansion; "$5" is no variable name
  // and stays as written.
  const std::vector<Case> cases = {
      {"/usr/bin", "PATH=/opt/x\n", "PATH", "/usr/bin:/opt/x"},
      {"", "PATH=/opt/x\n", "PATH", "/opt/x"},
      {"/usr/bin", "PATH=/opt/x:$PATH\n", "PATH", "/opt/x:/usr/bin"},
      {"/usr/bin", "PATH=${PATH}:/opt/y\n", "PATH", "/usr/bin:/opt/y"},
      {"", "X=1\nY=${X}2$X\n", "Y", "121"},
      {"", "Y=${UNSET:-fallback}\n", "Y", "fallback"},
      {"", "X=1\nY=${X:+alt}${UNSET:+no}\n", "Y", "alt"},
      {"", "Y=\"a \\\"q\\\" b\"\n", "Y", "a \"q\" b"},
      {"", "Y='$NOT_EXPANDED'\n", "Y", "$NOT_EXPANDED"},
      {"", "Y=cost$5\n", "Y", "cost$5"},
  };
  for (const auto& c : cases) {
    EnvBlock env;
    if (!c.start_path.empty()) env.set("PATH", c.start_path);
    apply_user_environment(c.text, env);
    const std::string* v = env.get(c.name);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

TEST(EnvironmentFiles, SystemPathKeepsTheHostsAdditions) {
  TempDir dir;
  dir.write("environment", "PATH=\"/usr/local/bin:/usr/bin:/snap/bin\"\n");
  ScopedEnv host_path("PATH", "/home/u/.local/bin:/usr/bin");
  // The user folder does not exist, so only the system file counts: host entries come first, then
  // system entries not yet present, so /usr/bin appears once and /usr/local/bin and /snap/bin are
  // appended.
  EnvBlock env = refreshed_environment({dir.path() + "/environment", dir.path() + "/none"});
  EXPECT_EQ(*env.get("PATH"), "/home/u/.local/bin:/usr/bin:/usr/local/bin:/snap/bin");
}

// Many spawns at once from several threads.
TEST(SpawnHygiene, ConcurrentSpawnsGetDistinctIds) {
  Harness t;
  std::mutex m;
  std::vector<std::string> ids;
  std::vector<std::thread> threads;
  // Four threads with five spawns each give 20 ids, all of which must be distinct and all still
  // held in the map.
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        std::string id = t.spawn({{"command", "sleep"}, {"args", {"30"}}, {"cols", 80}, {"rows", 24}});
        std::lock_guard lock(m);
        ids.push_back(id);
      }
    });
  for (auto& th : threads) th.join();
  // Version-4 UUID form: a 4 starts the third group and 8, 9, a or b starts the fourth.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 20u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, uuid)) << id;
  EXPECT_EQ(t.map().size(), 20u);
}

// Returns the value of the first "key:" line in /proc/<pid>/status with its leading blanks
// removed, or "?" when no such line exists.
std::string status_field(pid_t pid, const std::string& key) {
  std::istringstream in(testing::read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return "?";
}

// The child gets a clean process: our descriptors, blocked signals and
// ignored signals (the host's own, SIGPIPE and SIGXFSZ, and others) do not
// carry over.
TEST(SpawnHygiene, ChildSeesOnlyItsTerminalAndCleanSignals) {
  Harness t;
  int leak[2];
  // The pipe's two descriptors stay open in the parent for the whole test; the child must not
  // receive them.
  ASSERT_EQ(::pipe(leak), 0);  // not close-on-exec, as a careless library would open it
  std::string id;
  // pthread_sigmask changes only the calling thread, so the blocked set is set up on a thread of
  // its own that then spawns; the SIGINT ignore is process-wide and is reset after the join.
  std::thread spawner([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    app::set_host_signals();
    ::signal(SIGINT, SIG_IGN);
    id = t.spawn({{"command", "sleep"}, {"args", {"30"}}, {"cols", 80}, {"rows", 24}});
  });
  spawner.join();
  ::signal(SIGINT, SIG_DFL);
  auto pid = t.map().child_pid(id);
  ASSERT_TRUE(pid.has_value());

  std::string fd_dir = "/proc/" + std::to_string(*pid) + "/fd";
  auto open_fds = [&] {
    std::set<std::string> fds;
    if (DIR* d = ::opendir(fd_dir.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') fds.insert(e->d_name);
      ::closedir(d);
    }
    return fds;
  };
  // The program may briefly hold a file of its own while it starts (locale
  // data); a descriptor we leaked would stay.
  std::set<std::string> fds = open_fds();
  // Waits up to 2 s (100 × 20 ms) for the child's own startup files to close before the descriptor
  // check.
  for (int i = 0; i < 100 && fds.size() > 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fds = open_fds();
  }
  // Only standard input, output and error remain, so neither end of the leak pipe reached the
  // child.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  char target[256] = {};
  // readlink does not NUL-terminate; the zero-filled buffer and the size minus one keep a
  // terminator after the target.
  ASSERT_GT(::readlink((fd_dir + "/0").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
  // All-zero masks: no blocked and no ignored signal carried over, including SIGUSR1, SIGTERM,
  // SIGINT and whatever set_host_signals set.
  EXPECT_EQ(status_field(*pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_field(*pid, "SigIgn"), "0000000000000000");
  // Its own session, with the terminal as controlling terminal.
  std::string stat = testing::read_text("/proc/" + std::to_string(*pid) + "/stat");
  // The command name in stat may contain ')', so parsing starts after the last one; the fields
  // that follow are state, ppid, pgrp, session and tty_nr.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session, tty;
  fields >> state >> ppid >> pgrp >> session >> tty;
  // A session id equal to the pid means the child leads a new session; a tty_nr other than 0 means
  // it has a controlling terminal.
  EXPECT_EQ(session, std::to_string(*pid));
  EXPECT_NE(tty, "0");
  ::close(leak[0]);
  ::close(leak[1]);
}

}  // namespace
}  // namespace vantrel::pty
