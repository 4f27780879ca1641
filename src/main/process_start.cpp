#include "process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/core/paths.hpp"

namespace vantrel::app {

namespace {

constexpr const char kHandedFlag[] = "--arguments-fd=";
constexpr const char kHandedName[] = "/memfd:vantrel-arguments";

struct Handed {
  std::string launcher;
  std::vector<std::string> args;
};

// The first stage's memory file (see first_stage.c): its path, then argv.
std::optional<Handed> read_handed(const char* number) {
  int fd = 0;
  if (!*number) return std::nullopt;
  for (const char* c = number; *c; ++c) {
    if (*c < '0' || *c > '9' || fd > 100000) return std::nullopt;
    fd = fd * 10 + (*c - '0');
  }
  // Only the file the first stage made: not any descriptor a caller names.
  char proc[48], target[64] = {};
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(proc, target, sizeof target - 1);
  if (n <= 0 || std::strncmp(target, kHandedName, sizeof kHandedName - 1) != 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buf, size_t(got));
    at += got;
  }
  ::close(fd);
  std::vector<std::string> items;
  for (size_t i = 0; i < data.size();) {
    const size_t end = data.find('\0', i);
    if (end == std::string::npos) return std::nullopt;  // cut short: not what the stage wrote
    items.emplace_back(data, i, end - i);
    i = end + 1;
  }
  if (items.size() < 2) return std::nullopt;
  Handed out;
  out.launcher = std::move(items.front());
  out.args.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  return out;
}

}  // namespace

void set_host_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  // Past RLIMIT_FSIZE a write answers EFBIG, and the save fails with the old
  // text whole; the signal would end the program and every unsaved tab.
  ::signal(SIGXFSZ, SIG_IGN);
}

const std::vector<std::string>& take_arguments(int argc, char** argv) {
  // First called before any thread exists (see main.cpp).
  static std::vector<std::string> taken;
  static bool done = false;
  if (done) return taken;
  done = true;
  if (argc == 2 && argv[1] && std::strncmp(argv[1], kHandedFlag, sizeof kHandedFlag - 1) == 0) {
    if (auto handed = read_handed(argv[1] + sizeof kHandedFlag - 1)) {
      taken = std::move(handed->args);
      if (!handed->launcher.empty()) platform::paths::set_executable_path(handed->launcher);
      return taken;
    }
  }
  for (int i = 0; i < argc; ++i) taken.emplace_back(argv[i] ? argv[i] : "");
  for (int i = 1; i < argc; ++i)
    if (argv[i]) std::memset(argv[i], 0, std::strlen(argv[i]));
  return taken;
}

}  // namespace vantrel::app
