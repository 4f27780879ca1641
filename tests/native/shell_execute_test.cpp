// "plugin:shell|execute" against stand-in git and gh programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/core/app.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"
#include "platform/core/shell_service.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::TempFolder;

// Written as both gh and git. The first argument picks a behaviour. "session" prints field 6 of
// its /proc stat, the session id, then its pid. "under N" writes 4096 bytes to stderr and N-4096
// to stdout. "endless" records its own pid and a background helper's pid in $PIDS, then both write
// without end.
const char* kStandIn = R"sh(#!/bin/sh
case "$1" in
  name) basename "$0" ;;
  big)  # all of stderr before any stdout: a reader of one pipe at a time would stall
        head -c 3000000 /dev/zero | tr '\0' e >&2
        head -c 3000000 /dev/zero | tr '\0' o ;;
  die)  kill -KILL $$ ;;
  env)  printf '%s|%s' "$VANTREL_A" "$VANTREL_B" ;;
  stdin) cat; echo "eof" ;;
  session) cut -d' ' -f6 /proc/$$/stat; echo $$ ;;
  code) echo "bad thing" >&2; exit 3 ;;
  cwd)  pwd ;;
  args) shift; printf '[%s]' "$@" ;;
  pipe) yes | head -n 1 ;;
  under) head -c 4096 /dev/zero | tr '\0' e >&2
         head -c $(( $2 - 4096 )) /dev/zero | tr '\0' o ;;
  endless)  # a helper in its group writes on too, after the program itself
        echo $$ > "$PIDS"
        sh -c 'echo $$ >> "$PIDS"; exec yes helper' &
        until [ "$(wc -l < "$PIDS")" -ge 2 ]; do :; done
        exec yes flood ;;
esac
)sh";

// bin comes first on PATH so the calls find these scripts; /usr/bin and /bin stay for the tools
// the script itself uses. TearDown puts the old PATH back.
class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = root / "bin";
    fsys::create_directories(bin);
    fsys::create_directories(root / "work");
    for (const char* name : {"gh", "git"}) write_program(bin / name, kStandIn);
    // getenv returns null for an unset PATH, which is then restored as an empty string.
    old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.shell";
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    services::register_shell(*app);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
  }

  // owner_all lets the owner run the script. A test passes narrower permissions to make it not
  // executable.
  static void write_program(const fsys::path& p, const std::string& text, fsys::perms perms = fsys::perms::owner_all) {
    std::ofstream(p) << text;
    fsys::permissions(p, perms);
  }

  Answer execute(json args) { return page_call(*app, "plugin:shell|execute", std::move(args)); }
  // "github" is a scope name that runs gh, as the first test shows. update merges the extra keys
  // such as env or cwd, replacing any key of the same name.
  Answer gh(std::vector<std::string> args, json extra = json::object()) {
    json a = {{"program", "github"}, {"args", args}};
    a.update(extra);
    return execute(a);
  }

  TempFolder temp{"shell-test-"};
  fsys::path root = temp.path(), bin;
  std::string old_path;
  std::unique_ptr<App> app;
};

// Only the scope names run programs. The bare executable name, another program, a different letter
// case, a path and an empty name are all refused with one message that ends with the name given.
TEST_F(ShellExecute, ScopeNamesPickTheirPrograms) {
  Answer github = gh({"name"});
  ASSERT_TRUE(github.ok) << github.value;
  EXPECT_EQ(github.value["stdout"], "gh\n");
  Answer git = execute({{"program", "git"}, {"args", {"name"}}});
  EXPECT_EQ(git.value["stdout"], "git\n");
  for (const char* name : {"gh", "sh", "GIT", "/bin/sh", ""}) {
    Answer r = execute({{"program", name}, {"args", json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "program not allowed on the configured shell scope: " + std::string(name));
  }
}

// A nonzero exit is still an ok answer: code 3, a null signal and both streams in full.
TEST_F(ShellExecute, ExitCodeAndBothStreamsAreAnswered) {
  Answer r = gh({"code"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, (json{{"code", 3}, {"signal", nullptr}, {"stdout", ""}, {"stderr", "bad thing\n"}}));
}

// The call can only finish if both pipes are drained together, since stderr fills before stdout
// begins.
TEST_F(ShellExecute, LargeOutputOnBothPipesDoesNotStall) {
  Answer r = gh({"big"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["code"], 0);
  EXPECT_EQ(r.value["stdout"].get<std::string>(), std::string(3000000, 'o'));
  EXPECT_EQ(r.value["stderr"].get<std::string>(), std::string(3000000, 'e'));
}

// Returns the number after the field label in /proc/self/status, in KiB, or -1 if no line starts
// with that label; stol skips the blanks before it.
long rss_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Ended means the stat file is gone or the state is Z. The state sits two characters after the
// last ')', found with rfind because the command name may itself contain ')'.
bool gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// What a program prints is capped: under the cap it comes back whole; past
// it, or without end, the program and its group are ended and the call
// fails saying so, while the host holds little more than the cap.
TEST_F(ShellExecute, OutputPastTheCapEndsTheProgramAndFails) {
  const size_t cap = shell::kMaxOutputBytes;
  const fsys::path pids = root / "pids";
  ::setenv("PIDS", pids.c_str(), 1);
  const std::string too_large = shell::too_large_message("gh", cap);
  EXPECT_EQ(too_large, "the output of gh was too large (more than 8 MiB), so gh was stopped");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool whole;
  } cases[] = {
      {"just under the cap", {"under", std::to_string(cap)}, true},
      {"one byte over", {"under", std::to_string(cap + 1)}, false},
      {"endless, with a helper", {"endless"}, false},
  };
  // With cap = 8 MiB = 8388608, "under cap" writes 4096 + 8384512 bytes, exactly cap, and comes
  // back whole. "cap+1" is one byte past and fails. Memory growth from VmRSS to the VmHWM peak
  // must stay under 6 * 8388608 / 1024 = 49152 KiB.
  for (const auto& c : cases) {
    fsys::remove(pids);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = rss_kib("VmRSS:");
    Answer r = gh(c.args);
    const long peak = rss_kib("VmHWM:");
    if (c.whole) {
      ASSERT_TRUE(r.ok) << c.name << ": " << r.value.dump().substr(0, 200);
      EXPECT_EQ(r.value["code"], 0) << c.name;
      EXPECT_EQ(r.value["stdout"].get<std::string>().size() + r.value["stderr"].get<std::string>().size(), cap)
          << c.name;
    } else {
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.value, too_large) << c.name;
    }
    // The answer, the program's output and a copy or two of it.
    if (before > 0 && peak > 0) EXPECT_LT(peak - before, long(6 * cap / 1024)) << c.name;
    // Only the endless case writes the pids file. Both the script and its helper must end within
    // 30 seconds, which shows the whole group is stopped and not just the direct child.
    if (!fsys::exists(pids)) continue;
    std::ifstream in(pids);
    std::vector<pid_t> started;
    for (pid_t p; in >> p;) started.push_back(p);
    EXPECT_EQ(started.size(), 2u) << c.name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t p : started) {
      while (!gone(p) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(gone(p)) << c.name << ": " << p << " still runs";
    }
  }
  ::unsetenv("PIDS");
}

// The status of a folder of very many untracked files is several MiB of
// names, and comes back whole under the cap.
TEST_F(ShellExecute, GitStatusOfVeryManyUntrackedFilesFitsUnderTheCap) {
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "no git";
  const fsys::path repo = root / "many";
  fsys::create_directories(repo);
  const int files = 50000;
  const std::string stem(48, 'n');
  for (int i = 0; i < files; ++i) std::ofstream(repo / (stem + std::to_string(100000 + i)));
  ::setenv("PATH", "/usr/bin:/bin", 1);  // the real git
  auto git = [&](std::vector<std::string> args) {
    return execute({{"program", "git"}, {"args", args}, {"cwd", repo.string()}, {"escapeBytes", true}});
  };
  ASSERT_TRUE(git({"init", "-q"}).ok);
  Answer r = git({"status", "--porcelain", "--branch"});
  ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 300);
  EXPECT_EQ(r.value["code"], 0);
  const std::string out = r.value["stdout"];
  EXPECT_GT(out.size(), size_t(2) << 20);
  // One line per untracked file plus the branch line from --branch.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), files + 1);  // and the branch line
  // The highest-numbered name, 149999, must be present, so the output was not cut short.
  EXPECT_NE(out.find("?? " + stem + std::to_string(100000 + files - 1) + "\n"), std::string::npos);
}

// A killed program still answers ok: code -1, with the signal number in signal.
TEST_F(ShellExecute, ASignalGivesCodeMinusOne) {
  Answer r = gh({"die"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["code"], -1);
  EXPECT_EQ(r.value["signal"], SIGKILL);
}

TEST_F(ShellExecute, ChildEnvironmentFolderAndArguments) {
  EXPECT_EQ(gh({"env"}, {{"env", {{"VANTREL_A", "one"}, {"VANTREL_B", "two words"}}}}).value["stdout"],
            "one|two words");
  // Compared with the canonical path because the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(gh({"cwd"}, {{"cwd", (root / "work").string()}}).value["stdout"],
            fsys::canonical(root / "work").string() + "\n");
  // Arguments arrive unchanged: nothing is interpreted by a shell.
  EXPECT_EQ(gh({"args", "a b", "$(touch pwned)", ";", "*", ""}, {{"cwd", (root / "work").string()}}).value["stdout"],
            "[a b][$(touch pwned)][;][*][]");
  // No file appears, so "$(touch pwned)" reached the program as plain text.
  EXPECT_FALSE(fsys::exists(root / "work" / "pwned"));
}

// cat ends at once and prints nothing, so standard input is empty. For "session", the session id
// equals the pid only when the child leads a new session; the second substr drops the trailing
// newline.
TEST_F(ShellExecute, StandardInputIsEmptyAndTheChildHasItsOwnSession) {
  Answer in = gh({"stdin"});
  ASSERT_TRUE(in.ok) << in.value;
  EXPECT_EQ(in.value["stdout"], "eof\n");

  Answer s = gh({"session"});
  std::string out = s.value["stdout"];
  auto nl = out.find('\n');
  EXPECT_EQ(out.substr(0, nl), out.substr(nl + 1, out.size() - nl - 2)) << out;  // session id == its pid
}

// SIGPIPE is ignored only around this call, then its old disposition is restored.
TEST_F(ShellExecute, TheHostsIgnoredSigpipeIsNotInherited) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  Answer r = gh({"pipe"});
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["stdout"], "y\n");
  EXPECT_EQ(r.value["stderr"], "");  // `yes` died quietly instead of reporting a broken pipe
}

// Each case rewrites gh before breaking it. A missing or non-executable gh gives "not found on
// PATH", a missing interpreter gives the system's error text, and a missing cwd names the folder.
TEST_F(ShellExecute, AProgramThatCannotStartRejectsWithItsCause) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    json extra;
    std::string expected;
  } cases[] = {
      {"missing", [&] { fsys::remove(bin / "gh"); }, json::object(), "failed to start gh: program not found on PATH"},
      {"not executable", [&] { fsys::permissions(bin / "gh", fsys::perms::owner_read | fsys::perms::owner_write); },
       json::object(), "failed to start gh: program not found on PATH"},
      {"bad interpreter", [&] { write_program(bin / "gh", "#!/nonexistent/interpreter\n"); }, json::object(),
       "failed to start gh: No such file or directory"},
      {"missing folder", [] {}, {{"cwd", (root / "nope").string()}},
       "failed to start gh in " + (root / "nope").string() + ": No such file or directory"},
  };
  for (auto& c : cases) {
    write_program(bin / "gh", kStandIn);
    c.arrange();
    Answer r = gh({"name"}, c.extra);
    EXPECT_FALSE(r.ok) << c.what << ": " << r.value;  // never an exit code such as 127
    EXPECT_EQ(r.value, c.expected) << c.what;
  }
}

// Type errors name the key and the expected type; a call without program names the missing key.
TEST_F(ShellExecute, WrongArgumentsAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(execute({{"program", "github"}, {"args", "name"}}).value,
            "invalid args `args` for command `plugin:shell|execute`: invalid type: string \"name\", expected a sequence");
  EXPECT_EQ(execute({{"program", "github"}, {"env", json::array({"A=1"})}}).value,
            "invalid args `env` for command `plugin:shell|execute`: invalid type: sequence, expected a map");
  EXPECT_EQ(execute({{"program", "github"}, {"env", {{"A", 1}}}}).value,
            "invalid args `env` for command `plugin:shell|execute`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(execute({{"args", json::array()}}).value, "command plugin:shell|execute missing required key program");

  // A NUL, whether no escape or the escape of a NUL byte ("\0" "00"), would
  // be cut short at exec: "--version<NUL>junk" must not run as "--version".
  const std::string work = (root / "work").string();
  // Arguments count from 1, so in {"args", "--version..."} the NUL one is argument 2. Each bad
  // case is refused before anything runs.
  const std::string nul(1, '\0');
  struct Case {
    json extra;
    std::string error;
  } cases[] = {
      {{{"args", {"args", "--version" + nul + "00junk"}}}, "argument 2 contains a NUL byte"},
      {{{"args", {"a" + nul}}}, "argument 1 contains a NUL byte"},
      {{{"cwd", work + nul + "00/../.."}}, "the working folder contains a NUL byte"},
      {{{"cwd", work + nul}}, "the working folder contains a NUL byte"},
      {{{"env", {{"VANTREL_A", "x" + nul + "00y"}}}}, "the value of environment variable VANTREL_A contains a NUL byte"},
      {{{"env", {{"VANTREL_A", "x" + nul}}}}, "the value of environment variable VANTREL_A contains a NUL byte"},
  };
  for (const auto& c : cases) {
    json call = {{"program", "github"}, {"args", {"cwd"}}};
    call.update(c.extra);
    Answer r = execute(call);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.value, c.error);
  }
}

// "<fd> <target>" lines of the descriptor lister, by descriptor.
std::map<int, std::string> listed(const std::string& text) {
  // Each line is split at its first space into descriptor and target; a later line for the same
  // descriptor replaces the earlier one.
  std::map<int, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto sp = line.find(' ');
    out[std::stoi(line.substr(0, sp))] = line.substr(sp + 1);
  }
  return out;
}

// Descriptors the host holds without close-on-exec (libraries open such)
// never reach the programs it starts, by execute or by open.
TEST_F(ShellExecute, ChildrenGetOnlyTheirStandardDescriptors) {
  // The descriptor lister takes the place of gh and xdg-open, so both execute and open start it.
  const fsys::path lister = fsys::path(VANTREL_BINARY_DIR) / "tests/native/fd_list";
  ASSERT_TRUE(fsys::exists(lister)) << lister;
  fsys::remove(bin / "gh");
  fsys::create_symlink(lister, bin / "gh");
  fsys::create_symlink(lister, bin / "xdg-open");
  int leaky = ::open("/dev/urandom", O_RDONLY);  // no O_CLOEXEC, like the toolkit's
  ASSERT_GE(leaky, 0);
  // Descriptor 200 is a high-numbered copy, also without close-on-exec, that the children still
  // must not see.
  ASSERT_EQ(::dup2(leaky, 200), 200);

  Answer r = gh({});
  ASSERT_TRUE(r.ok) << r.value;
  auto fds = listed(r.value["stdout"]);
  // Exactly three descriptors: /dev/null for input and a pipe for each output stream.
  EXPECT_EQ(fds.size(), 3u) << r.value["stdout"];
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u);
  EXPECT_EQ(fds[2].rfind("pipe:", 0), 0u);

  // FD_LIST_OUT tells the lister to write its list to a file, since open gives back no output. The
  // file may appear after the call answers, so the test polls up to 500 * 10 ms = 5 s.
  const std::string out = (root / "open.txt").string();
  ::setenv("FD_LIST_OUT", out.c_str(), 1);
  Answer opened = page_call(*app, "plugin:shell|open", {{"path", "https://example.com/x"}});
  ::unsetenv("FD_LIST_OUT");
  ASSERT_TRUE(opened.ok) << opened.value;
  auto written = [&] {
    std::error_code ec;
    auto size = fsys::file_size(out, ec);
    return !ec && size > 0;
  };
  for (int i = 0; i < 500 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // A program started by open gets /dev/null on all three standard descriptors.
  EXPECT_EQ(listed(text.str()), (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}))
      << text.str();
  ::close(200);
  ::close(leaky);
}

// Only lowercase https, http, mailto and tel links with something valid after the scheme are
// allowed. An empty host, a leading dash, a space, another scheme or upper-case letters are
// refused.
TEST(ShellOpen, OnlyTheAllowedLinkPatternOpens) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/x", true}, {"http://localhost:3000", true}, {"mailto:someone@example.com", true},
      {"tel:12345", true},            {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
      {"https://", false},            {"-https://x.y", false},         {"vantrel://auth/callback", false},
      {"HTTPS://example.com", false}, {"ftp://example.com", false},    {"https:// x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::openable_url(c.url), c.allowed) << c.url;
  // The length 23 keeps the embedded NUL and the "-x" after it in the string, and the link is
  // refused.
  EXPECT_FALSE(shell::openable_url(std::string("https://example.com/\0-x", 23)));
}

}  // namespace
