// Unsaved editor text the host holds across a crash of the web process:
// it comes back to the document loaded after the crash, to that account
// only, and never to a document loaded any other way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/recovery.hpp"
#include "platform/core/services.hpp"
#include "service_call.hpp"

using namespace vantrel;
using namespace vantrel::platform;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;

std::shared_ptr<AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->config.identifier = "test.vantrel.recovery";
  ctx->grant = default_grant();
  return ctx;
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    services::register_builtin(app);
    app.new_document();  // the first page
  }

  void keep(const std::string& account, const std::string& path, const std::string& text) {
    Answer a = page_call(app, "plugin:recovery|keep",
                         json{{"account", account}, {"workspace", "/ws"}, {"path", path}, {"text", text}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  json take(const std::string& account) {
    Answer a = page_call(app, "plugin:recovery|take", json{{"account", account}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  void crash_and_reload() {
    recovery::web_process_ended(app);
    app.new_document();
  }

  App app{context()};
};

TEST_F(Recovery, TheLatestTextComesBackAfterACrash) {
  keep("u1", "/ws/a.txt", "first");
  keep("u1", "/ws/a.txt", "second");
  keep("u1", "/ws/b.txt", "other");
  EXPECT_FALSE(take("u1")["crashed"].get<bool>());  // the page that kept it was not reloaded
  crash_and_reload();
  json taken = take("u1");
  EXPECT_TRUE(taken["crashed"].get<bool>());
  EXPECT_EQ(taken["files"], json::parse(R"([{"workspace":"/ws","path":"/ws/a.txt","text":"second"},
                                            {"workspace":"/ws","path":"/ws/b.txt","text":"other"}])"));
  // Still held: a second crash before the restored tabs keep again loses nothing.
  crash_and_reload();
  EXPECT_EQ(take("u1")["files"].size(), 2u);
}

TEST_F(Recovery, ADocumentLoadedWithoutACrashStartsWithNothing) {
  keep("u1", "/ws/a.txt", "typed");
  app.new_document();
  json taken = take("u1");
  EXPECT_FALSE(taken["crashed"].get<bool>());
  EXPECT_TRUE(taken["files"].empty());
  // Nor does a later crash bring back what that load let go.
  crash_and_reload();
  EXPECT_TRUE(take("u1")["files"].empty());
}

TEST_F(Recovery, SavedClosedAndSignedOutTextIsGone) {
  keep("u1", "/ws/a.txt", "saved later");
  keep("u1", "/ws/b.txt", "still unsaved");
  ASSERT_TRUE(page_call(app, "plugin:recovery|drop", json{{"account", "u1"}, {"path", "/ws/a.txt"}}).ok);
  crash_and_reload();
  json taken = take("u1");
  ASSERT_EQ(taken["files"].size(), 1u);
  EXPECT_EQ(taken["files"][0]["path"], "/ws/b.txt");
  ASSERT_TRUE(page_call(app, "plugin:recovery|clear", json::object()).ok);
  crash_and_reload();
  EXPECT_TRUE(take("u1")["files"].empty());
}

TEST_F(Recovery, AnotherAccountNeverSeesTheText) {
  keep("u1", "/ws/a.txt", "private");
  crash_and_reload();
  EXPECT_TRUE(take("u2")["files"].empty());
  // Taking for another account let it go for good.
  EXPECT_TRUE(take("u1")["files"].empty());
  keep("u1", "/ws/a.txt", "private");
  keep("u2", "/ws/a.txt", "theirs");
  crash_and_reload();
  EXPECT_TRUE(take("u1")["files"].empty());
}

TEST_F(Recovery, BadCallsAreAnsweredWithAText) {
  struct Case {
    const char* name;
    json args;
    const char* text;
  } cases[] = {
      {"plugin:recovery|take", json::object(), "command plugin:recovery|take missing required key account"},
      {"plugin:recovery|take", json{{"account", ""}}, "no account to keep unsaved text for"},
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "/ws"}, {"path", "/ws/a"}},
       "command plugin:recovery|keep missing required key text"},
      {"plugin:recovery|drop", json{{"account", "u1"}, {"path", 3}},
       "invalid args `path` for command `plugin:recovery|drop`: invalid type: integer `3`, expected a string"},
      {"plugin:recovery|forget", json::object(), "Command plugin:recovery|forget not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a = page_call(app, c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, json(c.text)) << c.name << " " << c.args;
  }
}

}  // namespace
