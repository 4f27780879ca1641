#include "process_start.hpp"

#include <signal.h>

#include <cstring>

namespace vantrel::app {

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
  for (int i = 0; i < argc; ++i) taken.emplace_back(argv[i] ? argv[i] : "");
  for (int i = 1; i < argc; ++i)
    if (argv[i]) std::memset(argv[i], 0, std::strlen(argv[i]));
  return taken;
}

}  // namespace vantrel::app
