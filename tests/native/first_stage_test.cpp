// The first stage: what users start. It wipes its own command line before
// any library is loaded and hands the arguments, exactly, to the host
// beside it, whose command line then holds none of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace fsys = std::filesystem;
using json = nlohmann::json;

namespace {

json hex(const std::vector<std::string>& args) {
  json out = json::array();
  for (const auto& a : args) {
    std::string h;
    for (unsigned char c : a) {
      static const char* digits = "0123456789abcdef";
      h += digits[c >> 4];
      h += digits[c & 15];
    }
    out.push_back(h);
  }
  return out;
}

// Runs `program` with `args` (argv[0] included) and answers its standard output.
std::string run(const std::string& program, const std::vector<std::string>& args, int& status) {
  int out[2];
  if (::pipe(out) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(126);
  }
  ::close(out[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  ::waitpid(pid, &status, 0);
  return text;
}

class FirstStage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stage and, beside it, a stand-in for the host.
    fsys::copy_file(VANTREL_BINARY_DIR "/vantrel-desktop", stage);
    fsys::copy_file(VANTREL_BINARY_DIR "/tests/native/first_stage_host", dir / "vantrel-desktop-host");
    fsys::permissions(stage, fsys::perms::owner_all);
    fsys::permissions(dir / "vantrel-desktop-host", fsys::perms::owner_all);
  }

  json start(const std::vector<std::string>& args, const std::string& program = "") {
    int status = -1;
    std::string out = run(program.empty() ? stage.string() : program, args, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << out;
    try {
      return json::parse(out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << ": " << out;
      return json::object();
    }
  }

  vantrel::testing::TempFolder temp{"first-stage-"};
  fsys::path dir = temp.path();
  fsys::path stage = dir / "vantrel-desktop";
};

TEST_F(FirstStage, HandsEveryArgumentOverExactlyAndKeepsNoneOnTheCommandLine) {
  const std::string link = "vantrel://auth/callback#access_token=eyJ.secret.token&refresh_token=r3fr3sh";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after argv[0]
  } cases[] = {
      {"a sign-in link", {link}},
      {"no argument", {}},
      {"blanks, an empty one, quotes and bytes that are not UTF-8", {"a b", "", "\"'", "x\xff\xfe", "--automation"}},
      // (one argument may be 128 KiB at most)
      {"longer than the stage's own copy", {std::string(60000, 't'), std::string(60000, 'u') + "access_token=long", link}},
      {"what looks like the hand-over itself", {"--arguments-fd=0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/some/name/vantrel-desktop"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    json got = start(argv);
    EXPECT_EQ(got["args"], hex(argv)) << c.name;
    // The program's path is the stage's, which the desktop entry names.
    EXPECT_EQ(got["exe"], fsys::canonical(stage).string()) << c.name;
    // The host's own command line: its name and the memory file's number.
    const std::string cmdline = got.value("cmdline", "");
    EXPECT_EQ(cmdline.rfind(argv[0] + '\0' + "--arguments-fd=", 0), 0u) << c.name << ": " << cmdline;
    EXPECT_EQ(cmdline.find("token"), std::string::npos) << c.name;
    EXPECT_EQ(std::count(cmdline.begin(), cmdline.end(), '\0'), 2) << c.name;
    EXPECT_EQ(cmdline.find("vantrel://"), std::string::npos) << c.name;
    // The memory file is closed once read.
    EXPECT_EQ(got["memfd_open"], false) << c.name;
  }
}

// The host started directly keeps working: it takes its arguments as
// given and wipes them itself; a hand-over flag naming some other
// descriptor is only an argument.
TEST_F(FirstStage, TheHostStartedDirectlyTakesItsOwnArguments) {
  const std::string host = (dir / "vantrel-desktop-host").string();
  for (const std::vector<std::string>& argv : {std::vector<std::string>{host, "vantrel://auth/callback?access_token=x"},
                                               std::vector<std::string>{host, "--arguments-fd=0"},
                                               std::vector<std::string>{host, "--arguments-fd=1"},
                                               std::vector<std::string>{host, "--arguments-fd=", "x"}}) {
    json got = start(argv, host);
    EXPECT_EQ(got["args"], hex(argv));
    EXPECT_EQ(got["exe"], fsys::canonical(host).string());
    const std::string cmdline = got.value("cmdline", "");
    EXPECT_EQ(cmdline.rfind(host + '\0', 0), 0u) << cmdline;
    EXPECT_EQ(cmdline.find_first_not_of('\0', host.size()), std::string::npos) << cmdline;
  }
}

TEST_F(FirstStage, WithoutTheHostBesideItTheStartFailsSayingSo) {
  fsys::remove(dir / "vantrel-desktop-host");
  int status = -1;
  run(stage.string(), {"vantrel-desktop", "x"}, status);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

// The command line is wiped before the process makes its first system
// call: before any library could be opened or mapped. A tracer stops the
// start right after the exec (the link is there, as the kernel put it) and
// at its first system call. The host started directly, which wipes in its
// own code once its loader has run, still shows the link there.
TEST_F(FirstStage, TheLinkIsGoneBeforeTheFirstSystemCall) {
  const std::string link = "vantrel://auth/callback?access_token=tr4ced&refresh_token=r";
  struct Case {
    const char* name;
    fsys::path program;
    bool gone;
  } cases[] = {
      {"the first stage", stage, true},
      {"the host started directly", dir / "vantrel-desktop-host", false},
  };
  auto text_of = [](pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const auto& c : cases) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::raise(SIGSTOP);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      char* argv[] = {const_cast<char*>(c.program.c_str()), const_cast<char*>(link.c_str()), nullptr};
      ::execv(c.program.c_str(), argv);
      ::_exit(126);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(st));
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    // The exec: the new image, its command line as the kernel laid it out.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(st) && (st >> 8) == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) << c.name << " " << st;
    EXPECT_NE(text_of(pid, "cmdline").find("access_token=tr4ced"), std::string::npos) << c.name;
    // The end of the exec, then the image's first system call of its own.
    for (int stop = 0; stop < 2; ++stop) {
      ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == (SIGTRAP | 0x80)) << c.name << " " << st;
    }
    const std::string cmdline = text_of(pid, "cmdline");
    EXPECT_EQ(cmdline.find("access_token=tr4ced") == std::string::npos, c.gone) << c.name << ": " << cmdline;
    // Nothing but the stage itself is mapped (the host has its loader).
    if (c.gone) EXPECT_EQ(text_of(pid, "maps").find(".so"), std::string::npos) << c.name;
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.name << " " << st;
  }
}

}  // namespace
