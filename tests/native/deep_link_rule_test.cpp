// Deep links: which argument lists carry one, what the page is told, and
// the scheme registration for the current user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "platform/core/app.hpp"
#include "platform/core/deep_link.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::TempFolder;

// Only links whose scheme is in this list count; the app context and the registration both use it.
const std::vector<std::string> kSchemes = {"vantrel"};

// Each App gets its own fresh context, so state from one test cannot leak into another.
std::shared_ptr<AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = "test.vantrel.deeplink";
  ctx->config.product_name = "Vantrel Space";
  ctx->config.deep_link_schemes = kSchemes;
  ctx->grant = default_grant();
  return ctx;
}

// Answers null when no link is known, otherwise a one-element array holding the current link.
Answer get_current(App& app) { return page_call(app, "plugin:deep-link|get_current"); }

using vantrel::testing::read_all;

TEST(DeepLinkRule, OnlyTheProgramAndOneLinkOfOurSchemeCount) {
  // The link must be the only argument after the program: no argument, an extra one, or an empty
  // list all give nullopt. The scheme matches whatever its case, and the result spells it in lower
  // case. Surrounding whitespace is trimmed, and an inner space becomes %20. Other schemes, a
  // scheme that only begins with "vantrel", text that is not a URL, a broken IPv6 host and port
  // 99999 (above 65535) give nothing.
  const std::string link = "vantrel://auth/callback?access_token=A&refresh_token=R";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  } cases[] = {
      {{"/usr/bin/vantrel-desktop", link}, link},
      {{"/usr/bin/vantrel-desktop", "VANTREL://auth/callback#access_token=A"}, "vantrel://auth/callback#access_token=A"},
      {{"/usr/bin/vantrel-desktop", "  vantrel://auth/callback\n"}, "vantrel://auth/callback"},
      {{"/usr/bin/vantrel-desktop", "vantrel://auth/call back"}, "vantrel://auth/call%20back"},
      {{"/usr/bin/vantrel-desktop"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", link, "extra"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "https://example.com/auth"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "vantrel-app://localhost/"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "not a url"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "vantrel://[bad/x"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "vantrel://host:99999/x"}, std::nullopt},
      {{"/usr/bin/vantrel-desktop", "--flag"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message shows the second argument, or nothing when there is none.
    EXPECT_EQ(deep_link::link_of(c.args, kSchemes), c.expected) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST(DeepLinkService, KeepsTheStartLinkAndAnnouncesLaterOnes) {
  App app(context());
  services::register_builtin(app);
  services::deep_link_setup(app, {"vantrel-desktop"});
  // Setup saw only the program name, so there is no current link and the answer is null.
  EXPECT_EQ(get_current(app).value, nullptr);

  std::vector<std::pair<std::string, json>> seen;
  // The observer records every emitted event, so the test can see exactly what was announced.
  app.events().set_observer([&](const std::string& name, const json& payload) { seen.emplace_back(name, payload); });
  ASSERT_TRUE(page_call(app, "plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 1u}}).ok);
  services::deep_link_handle_later_start(app, {"vantrel-desktop", "https://example.com"});
  services::deep_link_handle_later_start(app, {"vantrel-desktop"});
  // A foreign-scheme link and a start with no link both change nothing and emit nothing.
  EXPECT_TRUE(seen.empty());
  services::deep_link_handle_later_start(app, {"vantrel-desktop", "vantrel://auth/callback?access_token=B"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "deep-link://new-url");
  // The payload is a one-element array holding the link, and the same link becomes the current
  // one.
  EXPECT_EQ(seen[0].second, json::array({"vantrel://auth/callback?access_token=B"}));
  EXPECT_EQ(get_current(app).value, json::array({"vantrel://auth/callback?access_token=B"}));

  App started(context());
  std::vector<std::string> start_events;
  // The observer is set before setup, so any event that setup emitted would be caught.
  started.events().set_observer([&](const std::string& name, const json&) { start_events.push_back(name); });
  services::deep_link_setup(started, {"vantrel-desktop", "vantrel://auth/callback?access_token=A"});
  EXPECT_EQ(get_current(started).value, json::array({"vantrel://auth/callback?access_token=A"}));
  EXPECT_TRUE(start_events.empty());  // the start link is read, never announced
}

// A page whose code is still loading has no listener yet: the link waits for
// the first one instead of going nowhere, and goes to it once.
TEST(DeepLinkService, ALinkBeforeThePageListensReachesItsFirstListener) {
  App app(context());
  services::register_builtin(app);
  services::deep_link_setup(app, {"vantrel-desktop"});
  std::vector<json> seen;
  app.events().set_observer([&](const std::string& name, const json& payload) {
    if (name == "deep-link://new-url") seen.push_back(payload);
  });
  const std::string link = "vantrel://auth/callback?access_token=A&refresh_token=R";
  services::deep_link_handle_later_start(app, {"vantrel-desktop", link});
  // No listener is there yet, so nothing is emitted, although the link already counts as current.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(get_current(app).value, json::array({link}));

  // Another event's listener is not the one it waits for.
  ASSERT_TRUE(page_call(app, "plugin:event|listen", {{"event", "otel:turn"}, {"handler", 1u}}).ok);
  // A listener for otel:turn does not release the held link.
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(page_call(app, "plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 2u}}).ok);
  EXPECT_EQ(seen, std::vector<json>{json::array({link})});
  ASSERT_TRUE(page_call(app, "plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 3u}}).ok);
  // The held link was handed over and dropped, so a second listener receives nothing.
  EXPECT_EQ(seen.size(), 1u);

  // With a listener there, a link is announced at once and none is kept.
  services::deep_link_handle_later_start(app, {"vantrel-desktop", "vantrel://auth/callback?access_token=B"});
  EXPECT_EQ(seen.size(), 2u);
  ASSERT_TRUE(page_call(app, "plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 4u}}).ok);
  EXPECT_EQ(seen.size(), 2u);
}

// Every path lies under root, so register_schemes writes into the temp folder and not the user's
// real data and config folders.
deep_link::Registration registration(const fsys::path& root, const std::string& exe) {
  deep_link::Registration r;
  r.applications_dir = (root / "data" / "applications").string();
  r.mimeapps_path = (root / "config" / "mimeapps.list").string();
  r.desktop_id = "test.vantrel.deeplink.desktop";
  r.identifier = "test.vantrel.deeplink";
  r.name = "Vantrel Space";
  r.exe = exe;
  r.schemes = kSchemes;
  return r;
}

TEST(DeepLinkRegistration, WritesTheDesktopEntryAndTheDefaultHandler) {
  const TempFolder temp("deeplink-test-");
  const fsys::path& root = temp.path();
  fsys::create_directories(root / "config");
  // The file starts with another section, an unrelated default, and an old handler for our scheme.
  std::ofstream(root / "config" / "mimeapps.list") << "[Added Associations]\ntext/plain=editor.desktop;\n\n"
                                                      "[Default Applications]\ntext/html=browser.desktop\n"
                                                      "x-scheme-handler/vantrel=old.desktop\n";
  auto r = registration(root, "/opt/Vantrel Space/vantrel-desktop");
  // nullopt means success; an error comes back as a filled optional, as the last test expects.
  ASSERT_EQ(deep_link::register_schemes(r), std::nullopt);

  std::string entry = read_all(root / "data" / "applications" / "test.vantrel.deeplink.desktop");
  // The path is quoted because it contains a space. %u is the desktop-entry field code for the URL
  // being opened.
  EXPECT_NE(entry.find("Exec=\"/opt/Vantrel Space/vantrel-desktop\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vantrel;\n"), std::string::npos);
  // Only our scheme's line under Default Applications changes; every other line and section keeps
  // its text and order.
  EXPECT_EQ(read_all(root / "config" / "mimeapps.list"),
            "[Added Associations]\ntext/plain=editor.desktop;\n\n"
            "[Default Applications]\ntext/html=browser.desktop\n"
            "x-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n");

  // Moved program: the next start rewrites the path.
  ASSERT_EQ(deep_link::register_schemes(registration(root, "/usr/local/bin/vantrel-desktop")), std::nullopt);
  entry = read_all(root / "data" / "applications" / "test.vantrel.deeplink.desktop");
  EXPECT_NE(entry.find("Exec=\"/usr/local/bin/vantrel-desktop\" %u"), std::string::npos);
}

TEST(DeepLinkRegistration, DefaultHandlersKeepTheRestOfTheFile) {
  // with_default_handlers works on text only, so nothing under /x is read or written.
  auto r = registration("/x", "/x/vantrel-desktop");
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n"},
      {"[Added Associations]\na=b\n",
       "[Added Associations]\na=b\n\n[Default Applications]\nx-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n"},
      {"[Default Applications]\na=b\n\n[Other]\nc=d\n",
       "[Default Applications]\na=b\nx-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n\n[Other]\nc=d\n"},
      {"[Default Applications]\nx-scheme-handler/vantrel=a.desktop\nx-scheme-handler/vantrel = b.desktop\n",
       "[Default Applications]\nx-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n"},
      {"[Other]\nx-scheme-handler/vantrel=keep.desktop\n",
       "[Other]\nx-scheme-handler/vantrel=keep.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/vantrel=test.vantrel.deeplink.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link::with_default_handlers(c.before, r), c.after) << c.before;
}

TEST(DeepLinkRegistration, ExecQuotesOddPaths) {
  // The path is always quoted, and %u is appended.
  EXPECT_EQ(deep_link::exec_line("/a/b"), "\"/a/b\" %u");
  // A literal % is doubled so that it is not read as a field code.
  EXPECT_EQ(deep_link::exec_line("/a/100%/b"), "\"/a/100%%/b\" %u");
  // $ and " are escaped with a backslash, and that backslash is doubled again. The expected output
  // holds \\$x\\"y.
  EXPECT_EQ(deep_link::exec_line("/a/$x\"y"), "\"/a/\\\\$x\\\\\"y\" %u");
  // An exe containing a newline could add a second Exec line, and register_schemes answers an
  // error for it instead of nullopt.
  EXPECT_NE(deep_link::register_schemes(registration("/nonexistent-root", "/a/b\nExec=evil")), std::nullopt);
}

}  // namespace
