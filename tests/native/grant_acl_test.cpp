// Which "plugin:" names the page may call, and that every granted service
// answers whatever arguments it is given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/core/app.hpp"
#include "platform/core/router.hpp"
#include "platform/core/services.hpp"
#include "service_call.hpp"

using namespace vantrel;
using namespace vantrel::platform;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;

// Sends a call as the page would, from the app origin's index page in the window labelled main,
// unless a test passes another origin or label.
Answer call(App& app, const std::string& name, json args = json::object(), std::string origin = kAppOrigin,
            std::string label = "main") {
  return page_call(app, name, std::move(args), origin + "/index.html", std::move(label));
}

std::shared_ptr<AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = "test.vantrel.grant";
  ctx->config.product_name = "Vantrel Space";
  ctx->config.deep_link_schemes = {"vantrel"};
  ctx->product.version = "0.99.16";
  ctx->grant = default_grant();
  return ctx;
}

// Every service answers "reached" so only the grant decides.
class GrantTable : public ::testing::Test {
 protected:
  // Each listed service is a stub answering "reached", so that answer proves the grant let the
  // name through and any refusal comes from the grant alone.
  void SetUp() override {
    for (const char* s : {"app", "deep-link", "dialog", "event", "fs", "image", "menu", "path", "resources", "shell",
                          "store", "tray", "webview", "window"})
      app.register_service(s, [](App&, Invocation& inv, const std::string&) { inv.responder.resolve("reached"); });
  }
  App app{context()};
};

TEST_F(GrantTable, GrantedNamesReachTheirService) {
  for (const char* name :
       {"plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:fs|read_dir", "plugin:fs|exists",
        "plugin:fs|mkdir", "plugin:fs|remove", "plugin:fs|rename", "plugin:store|load", "plugin:store|get_store",
        "plugin:store|set", "plugin:resources|close", "plugin:shell|execute", "plugin:shell|open",
        "plugin:dialog|open", "plugin:deep-link|get_current", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:path|resolve_directory", "plugin:path|join", "plugin:app|version", "plugin:window|title",
        "plugin:menu|set_as_help_menu_for_nsapp", "plugin:tray|set_icon_with_as_template"}) {
    Answer a = call(app, name);
    EXPECT_TRUE(a.ok) << name << ": " << a.value;
    EXPECT_EQ(a.value, "reached") << name;
  }
}

// Matching is exact and case-sensitive over the whole name: changed letter case, a trailing space,
// a shorter or longer command, an extra segment or an unknown service each fail, and the refusal
// repeats the name as given.
TEST_F(GrantTable, NamesOutsideTheGrantAreRefusedWithTheirName) {
  for (const char* name : {
           "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",         // withheld commands
           "plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:dialog|save",
           "plugin:deep-link|register", "plugin:deep-link|unregister", "plugin:deep-link|is_registered",
           "plugin:fs|copy_file", "plugin:fs|read_file", "plugin:fs|stat", "plugin:fs|write_file",
           "plugin:FS|read_text_file", "plugin:fs|Read_Text_File", "plugin:Fs|exists",   // letter case
           "plugin:fs|read_text_file ", "plugin:fs|read_text", "plugin:fs|read_text_filex",
           "plugin:fs|read_text_file|x", "plugin:fs",                                      // prefixes and tails
           "plugin:fsx|read_text_file", "plugin:f|read_text_file", "plugin:|", "plugin:", "plugin:nope|open",
       }) {
    Answer a = call(app, name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "Command " + std::string(name) + " not allowed by ACL");
  }
}

// Names not beginning with exactly "plugin:" are never checked against the grant, so they fail as
// not found rather than not allowed.
TEST_F(GrantTable, OwnCommandsAreNotServiceCalls) {
  // No own-command handler is installed here, so each is simply unknown.
  for (const char* name :
       {"Plugin:fs|read_text_file", "PLUGIN:fs|exists", " plugin:fs|exists", "pluginfs|exists", "fs|exists"}) {
    Answer a = call(app, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Command " + std::string(name) + " not found");
  }
}

// A granted name is still refused unless the origin is exactly kAppOrigin, not one sharing its
// scheme or prefix, and the label is exactly "main".
TEST_F(GrantTable, OnlyTheMainWindowOfTheOwnOriginIsGranted) {
  struct Case {
    const char* origin;
    const char* label;
  } cases[] = {
      {"http://localhost", "main"},
      {"vantrel-app://localhost.evil.example", "main"},
      {"vantrel-app://evil", "main"},
      {"https://example.com", "main"},
      {kAppOrigin, "other"},
      {kAppOrigin, "Main"},
      {kAppOrigin, ""},
  };
  for (const auto& c : cases) {
    Answer a = call(app, "plugin:app|version", json::object(), c.origin, c.label);
    EXPECT_FALSE(a.ok) << c.origin << " " << c.label;
    EXPECT_EQ(a.value, "Command plugin:app|version not allowed by ACL");
  }
}

TEST(GrantList, HoldsTheGrantedCommandsOnce) {
  CapabilityGrant g = default_grant();
  // Pins the list's size so an added or dropped name shows up here.
  EXPECT_EQ(g.allowed.size(), 125u);
  // adjacent_find compares neighbours only, so this relies on equal names sitting side by side, as
  // in a sorted list.
  EXPECT_TRUE(std::adjacent_find(g.allowed.begin(), g.allowed.end()) == g.allowed.end());
  EXPECT_EQ(g.window_label, "main");
}

// The real services: each granted name has a service, and wrong or missing
// arguments give a text, never a crash or a promise left pending.
class RealServices : public ::testing::Test {
 protected:
  // HOME and the XDG folders point into a per-process temporary folder so the real services write
  // nowhere else; TearDown removes it.
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("grant-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The real deep-link, shell, store, fs and builtin services are registered so every granted
    // name is routed to code that checks its arguments.
    services::deep_link_setup(app, {"vantrel-desktop"});
    services::register_shell(app);
    services::register_store(app);
    services::register_fs(app);
    // The toolkit's dialog is not part of this library.
    app.register_service("dialog", [](App&, Invocation& inv, const std::string&) { inv.responder.resolve(nullptr); });
    services::register_builtin(app);
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  std::filesystem::path home;
  App app{context()};
};

TEST_F(RealServices, EveryGrantedNameHasAService) {
  for (const auto& name : app.context().grant.allowed) {
    auto plugin = parse_plugin_name(name);
    ASSERT_TRUE(plugin) << name;
    EXPECT_NE(app.service(plugin->service), nullptr) << name;
  }
}

TEST_F(RealServices, AnyArgumentsAreAnsweredWithoutCrashing) {
  // An empty object, null, an array, an object giving every common key a wrong type, and one with
  // rid at 4294967296 (2^32, one past the largest u32) and a path holding a NUL byte.
  const json shapes[] = {
      json::object(),
      json(nullptr),
      json::array({1, 2}),
      json{{"path", 5}, {"rid", "one"}, {"key", 7}, {"program", true}, {"args", "x"}, {"event", 3},
           {"directory", 4}, {"paths", "a"}, {"oldPath", 1}, {"newPath", 2}, {"contents", 9}, {"recursive", "y"},
           {"env", json::array({1})}, {"handler", -1}, {"eventId", "z"}, {"value", nullptr}},
      json{{"rid", 4294967296LL}, {"path", std::string("a\0b", 3)}, {"paths", json::array({1})}},
  };
  for (const auto& name : app.context().grant.allowed) {
    if (name == "plugin:shell|open") continue;  // would start the system's link handler
    for (const auto& args : shapes) {
      Answer a = call(app, name, args);
      // Any shape may succeed; only a failure must be a non-empty text other than "no answer".
      if (a.ok) continue;
      ASSERT_TRUE(a.value.is_string()) << name << " " << args;
      EXPECT_FALSE(a.value.get<std::string>().empty()) << name;
      EXPECT_NE(a.value, "no answer") << name << " " << args;
    }
  }
}

// Failures use fixed texts naming the command and the key or program: a missing key, a wrong type
// against u32, a program outside the shell scope; version comes from the context's product
// version.
TEST_F(RealServices, ArgumentErrorsUseTheRoadsTexts) {
  Answer missing = call(app, "plugin:fs|read_text_file", json::object());
  EXPECT_EQ(missing.value, "command plugin:fs|read_text_file missing required key path");
  Answer wrong = call(app, "plugin:store|get", json{{"rid", "one"}, {"key", "k"}});
  EXPECT_EQ(wrong.value, "invalid args `rid` for command `plugin:store|get`: invalid type: string \"one\", expected u32");
  Answer shell = call(app, "plugin:shell|execute", json{{"program", "gh"}, {"args", json::array()}});
  EXPECT_FALSE(shell.ok);
  EXPECT_EQ(shell.value, "program not allowed on the configured shell scope: gh");
  Answer version = call(app, "plugin:app|version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, "0.99.16");
}

}  // namespace
