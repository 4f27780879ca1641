// The setup hook and the later-start callback: their console lines, with
// the sign-in link's tokens kept out, and the scheme registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "main/setup.hpp"
#include "platform/core/app.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/services.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

// Opens in binary mode so the bytes come back unchanged; a file that cannot be opened gives an
// empty string.
std::string read_all(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard error of `fn`, as text.
template <class Fn>
std::string stderr_of(Fn fn) {
  // The process id in the name keeps test processes running at the same time from writing into one
  // capture file.
  auto file = fsys::temp_directory_path() / ("setup-stderr-" + std::to_string(::getpid()));
  // Flushing here keeps text buffered earlier out of the capture file. The flush after fn keeps
  // fn's buffered text from reaching the real descriptor once it is put back.
  std::fflush(stderr);
  // The copy of descriptor 2 is what dup2 later restores. The capture file's own descriptor is
  // closed once dup2 has placed it on 2, so only descriptor 2 holds the file while fn runs.
  int saved = ::dup(2);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  // Anything fn writes to descriptor 2 lands in the file, whether it goes through stdio or is
  // written directly.
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text = read_all(file);
  fsys::remove(file);
  return text;
}

// Counts focus_main calls, so a test can check how many times a later start brought the window
// forward.
struct FakeWindow : WindowControl {
  int focused = 0;
  void focus_main() override { ++focused; }
};

// Points HOME and both XDG folders into a fresh temporary folder, so the scheme registration under
// test writes its entries there and not into the real user's folders.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the home folder is made here; the data and config folders are left for the registration
    // to create.
    fsys::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The identifier becomes the .desktop file name and the mimeapps.list value that the
    // registration test looks for.
    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.setup";
    ctx->config.product_name = "Vantrel Space";
    ctx->config.deep_link_schemes = {"vantrel"};
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    services::deep_link_setup(*app, {"vantrel-desktop"});
  }

  // temp is declared before root, and members initialize in declaration order, so root is read
  // from a folder that already exists.
  vantrel::testing::TempFolder temp{"setup-test-"};
  fsys::path root = temp.path();
  std::unique_ptr<App> app;
};

// A query after "?" and a fragment after "#" each become "<redacted>", whatever the scheme's
// letter case, even behind a "--url=" prefix. A link with neither part, and links of other
// schemes, pass through unchanged.
TEST(Redaction, DeepLinkQueriesAndFragmentsNeverReachTheConsole) {
  struct Case {
    std::string arg, shown;
  } cases[] = {
      {"vantrel://auth/callback?access_token=A&refresh_token=R", "vantrel://auth/callback?<redacted>"},
      {"vantrel://auth/callback#access_token=A&refresh_token=R", "vantrel://auth/callback#<redacted>"},
      {"vantrel://auth/callback?x=1#access_token=A", "vantrel://auth/callback?<redacted>#<redacted>"},
      {"VANTREL://auth/callback?access_token=A B", "VANTREL://auth/callback?<redacted>"},
      {"vantrel://x?a=\"quoted, secret\"", "vantrel://x?<redacted>"},
      {"--url=vantrel://x?tok=S", "--url=vantrel://x?<redacted>"},
      {"vantrel://auth/callback", "vantrel://auth/callback"},
      {"https://example.com/?q=1", "https://example.com/?q=1"},
      {"vantrel-app://localhost/?q=1", "vantrel-app://localhost/?q=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::redact_deep_link_arg(c.arg), c.shown) << c.arg;
}

// The link's token holds a space, so the check on "SECRET" below shows that nothing after the
// space leaks either. Both argv entries appear quoted on one line.
TEST_F(Setup, AppSetupLogsAndRegistersTheScheme) {
  app->argv = {"/opt/v/vantrel-desktop", "vantrel://auth/callback?access_token=SECRET1 SECRET2"};
  std::string out = stderr_of([&] { app::app_setup(*app); });
  std::string expected = "[vantrel-desktop] app setup, pid=" + std::to_string(::getpid()) +
                         ", argv=[\"/opt/v/vantrel-desktop\", \"vantrel://auth/callback?<redacted>\"]\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);

  // The .desktop entry lands under XDG_DATA_HOME/applications, with Exec quoting this test's
  // executable and passing the link as %u.
  std::string entry = read_all(root / "data" / "applications" / "test.vantrel.setup.desktop");
  EXPECT_NE(entry.find("Exec=\"" + paths::executable_path() + "\" %u"), std::string::npos) << entry;
  EXPECT_NE(read_all(root / "config" / "mimeapps.list").find("x-scheme-handler/vantrel=test.vantrel.setup.desktop"),
            std::string::npos);
}

// XDG_DATA_HOME lies beneath a plain file, so the folder cannot be created. The leading newline in
// the search shows the error comes as its own line after the setup line, and app_setup still
// returns.
TEST_F(Setup, AFailedRegistrationIsOneLineAndTheStartGoesOn) {
  std::ofstream(root / "plain-file") << "x";
  ::setenv("XDG_DATA_HOME", (root / "plain-file" / "data").c_str(), 1);
  app->argv = {"/opt/v/vantrel-desktop"};
  std::string out = stderr_of([&] { app::app_setup(*app); });
  EXPECT_NE(out.find("\n[vantrel-desktop] deep-link register_all failed: failed to create folder "), std::string::npos)
      << out;
}

TEST_F(Setup, ALaterStartIsLoggedAndFocusesTheWindow) {
  FakeWindow window;
  app->set_window(&window);
  std::string out = stderr_of([&] {
    app::on_second_instance(*app, {"/opt/v/vantrel-desktop", "vantrel://auth/callback#refresh_token=R"}, "/w");
  });
  EXPECT_EQ(out,
            "[vantrel-desktop] single-instance callback fired with 2 args: "
            "[\"/opt/v/vantrel-desktop\", \"vantrel://auth/callback#<redacted>\"]\n");
  // One focus for one later start; the working folder "/w" does not appear in the line.
  EXPECT_EQ(window.focused, 1);

  app->set_window(nullptr);  // before the window exists: only the line
  out = stderr_of([&] { app::on_second_instance(*app, {"/opt/v/vantrel-desktop"}, "/w"); });
  EXPECT_EQ(out, "[vantrel-desktop] single-instance callback fired with 1 args: [\"/opt/v/vantrel-desktop\"]\n");
}

}  // namespace
