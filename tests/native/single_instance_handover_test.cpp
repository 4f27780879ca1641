// One instance per user: the lock, the hand-over socket and its message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/core/single_instance.hpp"
#include "temp_folder.hpp"

using namespace vantrel::platform::single_instance;
namespace fsys = std::filesystem;

namespace {

// Collects hand-overs from the listener thread.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Handover> got;

  Instance::OnHandover sink() {
    return [this](Handover h) {
      std::lock_guard lock(m);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, timeout, [&] { return got.size() >= n; });
  }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { fsys::permissions(dir, fsys::perms::owner_all); }

  Outcome start(const std::vector<std::string>& args, Inbox* inbox = nullptr, const std::string& cwd = "/w") {
    return acquire(dir.string(), "si", cwd, args, inbox ? inbox->sink() : Instance::OnHandover{});
  }
  std::string sock() const { return (dir / "si.sock").string(); }

  vantrel::testing::TempFolder temp{"si-test-"};
  fsys::path dir = temp.path();
};

TEST(HandoverText, FolderThenArgumentsSplitAtEveryBar) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string cwd_after;
    std::vector<std::string> args_after;
  } cases[] = {
      {"/home/u", {"/bin/v", "vantrel://auth/callback?a=1"}, "/home/u", {"/bin/v", "vantrel://auth/callback?a=1"}},
      {"/home/u", {"/bin/v"}, "/home/u", {"/bin/v"}},
      {"", {}, "", {}},
      {"/w", {"/bin/v", "a|b"}, "/w", {"/bin/v", "a", "b"}},       // a bar splits an argument
      {"/w", {"/bin/v", "bad\xFF"}, "/w", {"/bin/v", ""}},          // not text: travels empty
      {"/bad\xFE", {"/bin/v", ""}, "", {"/bin/v", ""}},
  };
  for (const auto& c : cases) {
    std::string text = encode(c.cwd, c.args);
    ASSERT_EQ(text.back(), '\0');
    auto h = decode(text);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->cwd, c.cwd_after);
    EXPECT_EQ(h->args, c.args_after);
  }
  EXPECT_FALSE(decode("no terminator"));
}

TEST_F(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  Inbox inbox;
  Outcome first = start({"/bin/v"}, &inbox);
  ASSERT_EQ(first.role, Role::First) << first.note;

  Outcome later = start({"/bin/v", "vantrel://auth/callback?access_token=A&refresh_token=R"}, nullptr, "/elsewhere");
  EXPECT_EQ(later.role, Role::HandedOver) << later.note;
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].cwd, "/elsewhere");
  EXPECT_EQ(inbox.got[0].args,
            (std::vector<std::string>{"/bin/v", "vantrel://auth/callback?access_token=A&refresh_token=R"}));

  struct stat st {};
  ASSERT_EQ(::stat(sock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // When the first ends, the next start is the first again.
  first.instance.reset();
  EXPECT_FALSE(fsys::exists(sock()));
  Outcome next = start({"/bin/v"});
  EXPECT_EQ(next.role, Role::First);
}

TEST_F(SingleInstance, AKilledInstanceLeavesNothingInTheWay) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Outcome o = acquire(dir.string(), "si", "/", {"/bin/v"}, {});
    if (o.role != Role::First) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  // Wait for the child to take the lock and bind, then kill it hard.
  for (int i = 0; i < 200 && !fsys::exists(sock()); ++i) ::usleep(10000);
  ASSERT_TRUE(fsys::exists(sock()));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(fsys::exists(sock()));  // stale

  Inbox inbox;
  Outcome first = start({"/bin/v"}, &inbox);
  ASSERT_EQ(first.role, Role::First) << first.note;
  EXPECT_EQ(start({"/bin/v", "x"}).role, Role::HandedOver);
  EXPECT_TRUE(inbox.wait_for(1));
}

// A later start that gets no answer from a held instance says so, and the
// instance, once it runs again, drops that hand-over instead of acting on a
// link whose start already failed; the next start reaches it as usual.
TEST_F(SingleInstance, AHeldInstanceNeitherTakesNorLosesALinkSilently) {
  int got[2];
  ASSERT_EQ(::pipe(got), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(got[0]);
    Outcome o = acquire(dir.string(), "si", "/", {"/bin/v"}, [fd = got[1]](Handover h) {
      std::string line = h.args.size() == 2 ? h.args[1] + "\n" : "?\n";
      (void)!::write(fd, line.data(), line.size());
    });
    if (o.role != Role::First) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(got[1]);
  for (int i = 0; i < 500 && !fsys::exists(sock()); ++i) ::usleep(10000);
  ASSERT_TRUE(fsys::exists(sock()));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The stop takes effect when the child's threads next run: wait for it, or
  // a busy machine lets the listener answer first.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));

  Outcome held = start({"/bin/v", "vantrel://auth/callback?access_token=A&refresh_token=R"});
  EXPECT_EQ(held.role, Role::Unanswered) << held.note;
  EXPECT_NE(held.note.find("no answer"), std::string::npos) << held.note;
  EXPECT_EQ(held.note.find("access_token"), std::string::npos) << held.note;

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_EQ(start({"/bin/v", "next"}).role, Role::HandedOver);
  // Hand-overs are served one after another: the first line is the one
  // that was acted on first.
  std::string line;
  char c;
  while (::read(got[0], &c, 1) == 1 && c != '\n') line += c;
  EXPECT_EQ(line, "next");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(got[0]);
}

int connect_raw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SingleInstance, OversizedOrMalformedHandoversAreIgnored) {
  Inbox inbox;
  Outcome first = start({"/bin/v"}, &inbox);
  ASSERT_EQ(first.role, Role::First);

  // A frame that claims 64 MiB: dropped unread.
  int fd = connect_raw(sock());
  ASSERT_GE(fd, 0);
  uint32_t header[2] = {0x606, 64u << 20};
  ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), ssize_t(sizeof header));
  std::string junk(1 << 16, 'x');
  ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  ::close(fd);
  // A wrong tag, and a payload without its NUL.
  fd = connect_raw(sock());
  uint32_t wrong[2] = {0x1234, 4};
  ::send(fd, wrong, sizeof wrong, MSG_NOSIGNAL);
  ::send(fd, "a|b", 4, MSG_NOSIGNAL);
  ::close(fd);
  fd = connect_raw(sock());
  uint32_t no_nul[2] = {0x606, 3};
  ::send(fd, no_nul, sizeof no_nul, MSG_NOSIGNAL);
  ::send(fd, "a|b", 3, MSG_NOSIGNAL);
  ::close(fd);
  // A peer that connects and says nothing.
  int silent = connect_raw(sock());

  // A list too long to hand over is not sent, and the start is refused.
  std::vector<std::string> huge(40, std::string(40000, 'a'));
  Outcome refused = start(huge);
  EXPECT_EQ(refused.role, Role::Refused);

  // The listener still serves a proper hand-over afterwards.
  EXPECT_EQ(start({"/bin/v", "ok"}).role, Role::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_FALSE(inbox.wait_for(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"/bin/v", "ok"}));
  ::close(silent);
}

TEST_F(SingleInstance, APeerOfAnotherUserIsIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Inbox inbox;
  Outcome first = start({"/bin/v"}, &inbox);
  ASSERT_EQ(first.role, Role::First);
  // Let the other user reach the socket, so only the credential check stands.
  fsys::permissions(dir, fsys::perms::all);
  ::chmod(sock().c_str(), 0777);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string payload = encode("/", {"/bin/v", "vantrel://evil"});
    int fd = connect_raw(sock());
    if (fd < 0) ::_exit(4);
    uint32_t header[2] = {0x606, uint32_t(payload.size())};
    ::send(fd, header, sizeof header, MSG_NOSIGNAL);
    ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    char c;
    ::recv(fd, &c, 1, 0);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(inbox.wait_for(1, std::chrono::milliseconds(300)));

  // And a later start will not talk to a socket that another user serves.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string other = (dir / "other.sock").string();
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, other.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    ::chmod(other.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(send_handover(other, encode("/", {"/bin/v", "vantrel://auth/callback?access_token=A"})),
            std::optional<std::string>("the single-instance socket belongs to another user"));
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
