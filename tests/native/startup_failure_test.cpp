// A start that cannot reach a display fails with one console line of ours
// and a non-zero exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace {

// Runs the built desktop binary with an environment emptied by env -i, so no display variable
// reaches it; HOME and XDG_RUNTIME_DIR point into a fresh folder whose run directory is
// owner-only.
TEST(StartupFailure, NoDisplayIsOnePrefixedLine) {
  namespace fsys = std::filesystem;
  const vantrel::testing::TempFolder temp("startup-failure-");
  const fsys::path& root = temp.path();
  fsys::create_directories(root / "run");
  fsys::permissions(root / "run", fsys::perms::owner_all);
  // The redirections apply left to right: stderr goes to the pipe and then stdout to /dev/null, so
  // err collects only the error output.
  const std::string cmd = "env -i HOME='" + root.string() + "' XDG_RUNTIME_DIR='" + (root / "run").string() +
                          "' PATH=/usr/bin:/bin '" + VANTREL_BINARY_DIR + "/vantrel-desktop' 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
  int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // An rfind starting at position 0 only matches at the start, so this checks that the output
  // begins with the prefix.
  EXPECT_EQ(err.rfind("[vantrel-desktop] error while running Vantrel Space: ", 0), 0u) << err;
}

}  // namespace
