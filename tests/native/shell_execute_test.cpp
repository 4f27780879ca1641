// "plugin:shell|execute" against stand-in git and gh programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

const char* kStandIn = R"(#!/bin/sh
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
esac
)";

class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = root / "bin";
    fsys::create_directories(bin);
    fsys::create_directories(root / "work");
    for (const char* name : {"gh", "git"}) write_program(bin / name, kStandIn);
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

  static void write_program(const fsys::path& p, const std::string& text, fsys::perms perms = fsys::perms::owner_all) {
    std::ofstream(p) << text;
    fsys::permissions(p, perms);
  }

  Answer execute(json args) { return page_call(*app, "plugin:shell|execute", std::move(args)); }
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

TEST_F(ShellExecute, ExitCodeAndBothStreamsAreAnswered) {
  Answer r = gh({"code"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, (json{{"code", 3}, {"signal", nullptr}, {"stdout", ""}, {"stderr", "bad thing\n"}}));
}

TEST_F(ShellExecute, LargeOutputOnBothPipesDoesNotStall) {
  Answer r = gh({"big"});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["code"], 0);
  EXPECT_EQ(r.value["stdout"].get<std::string>(), std::string(3000000, 'o'));
  EXPECT_EQ(r.value["stderr"].get<std::string>(), std::string(3000000, 'e'));
}

TEST_F(ShellExecute, ASignalGivesCodeMinusOne) {
  Answer r = gh({"die"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["code"], -1);
  EXPECT_EQ(r.value["signal"], SIGKILL);
}

TEST_F(ShellExecute, ChildEnvironmentFolderAndArguments) {
  EXPECT_EQ(gh({"env"}, {{"env", {{"VANTREL_A", "one"}, {"VANTREL_B", "two words"}}}}).value["stdout"],
            "one|two words");
  EXPECT_EQ(gh({"cwd"}, {{"cwd", (root / "work").string()}}).value["stdout"],
            fsys::canonical(root / "work").string() + "\n");
  // Arguments arrive unchanged: nothing is interpreted by a shell.
  EXPECT_EQ(gh({"args", "a b", "$(touch pwned)", ";", "*", ""}, {{"cwd", (root / "work").string()}}).value["stdout"],
            "[a b][$(touch pwned)][;][*][]");
  EXPECT_FALSE(fsys::exists(root / "work" / "pwned"));
}

TEST_F(ShellExecute, StandardInputIsEmptyAndTheChildHasItsOwnSession) {
  Answer in = gh({"stdin"});
  ASSERT_TRUE(in.ok) << in.value;
  EXPECT_EQ(in.value["stdout"], "eof\n");

  Answer s = gh({"session"});
  std::string out = s.value["stdout"];
  auto nl = out.find('\n');
  EXPECT_EQ(out.substr(0, nl), out.substr(nl + 1, out.size() - nl - 2)) << out;  // session id == its pid
}

TEST_F(ShellExecute, TheHostsIgnoredSigpipeIsNotInherited) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  Answer r = gh({"pipe"});
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["stdout"], "y\n");
  EXPECT_EQ(r.value["stderr"], "");  // `yes` died quietly instead of reporting a broken pipe
}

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

TEST_F(ShellExecute, WrongArgumentsAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(execute({{"program", "github"}, {"args", "name"}}).value,
            "invalid args `args` for command `plugin:shell|execute`: invalid type: string \"name\", expected a sequence");
  EXPECT_EQ(execute({{"program", "github"}, {"env", json::array({"A=1"})}}).value,
            "invalid args `env` for command `plugin:shell|execute`: invalid type: sequence, expected a map");
  EXPECT_EQ(execute({{"program", "github"}, {"env", {{"A", 1}}}}).value,
            "invalid args `env` for command `plugin:shell|execute`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(execute({{"args", json::array()}}).value, "command plugin:shell|execute missing required key program");
}

// "<fd> <target>" lines of the descriptor lister, by descriptor.
std::map<int, std::string> listed(const std::string& text) {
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
  const fsys::path lister = fsys::path(VANTREL_BINARY_DIR) / "tests/native/fd_list";
  ASSERT_TRUE(fsys::exists(lister)) << lister;
  fsys::remove(bin / "gh");
  fsys::create_symlink(lister, bin / "gh");
  fsys::create_symlink(lister, bin / "xdg-open");
  int leaky = ::open("/dev/urandom", O_RDONLY);  // no O_CLOEXEC, like the toolkit's
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::dup2(leaky, 200), 200);

  Answer r = gh({});
  ASSERT_TRUE(r.ok) << r.value;
  auto fds = listed(r.value["stdout"]);
  EXPECT_EQ(fds.size(), 3u) << r.value["stdout"];
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u);
  EXPECT_EQ(fds[2].rfind("pipe:", 0), 0u);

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
  EXPECT_EQ(listed(text.str()), (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}))
      << text.str();
  ::close(200);
  ::close(leaky);
}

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
}

}  // namespace
