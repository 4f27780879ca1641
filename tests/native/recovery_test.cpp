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
      // Only paths of the workspace the text was typed in.
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "/ws"}, {"path", "/etc/x"}, {"text", "t"}},
       "unsaved text of /etc/x not kept: it is not inside the workspace /ws"},
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "/ws"}, {"path", "/ws/../etc/x"}, {"text", "t"}},
       "unsaved text of /ws/../etc/x not kept: it is not inside the workspace /ws"},
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "/ws"}, {"path", "/wsx/a"}, {"text", "t"}},
       "unsaved text of /wsx/a not kept: it is not inside the workspace /ws"},
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "/ws"}, {"path", "/ws"}, {"text", "t"}},
       "unsaved text of /ws not kept: it is not inside the workspace /ws"},
      {"plugin:recovery|keep", json{{"account", "u1"}, {"workspace", "ws"}, {"path", "ws/a"}, {"text", "t"}},
       "unsaved text of ws/a not kept: it is not inside the workspace ws"},
  };
  for (const auto& c : cases) {
    Answer a = page_call(app, c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, json(c.text)) << c.name << " " << c.args;
  }
}

// What a page can make the host hold is capped, per text and in all, and
// a refused keep lets the path's earlier text go too (it no longer stands
// for what is typed). A keep for another workspace lets the others go.
TEST_F(Recovery, WhatIsHeldIsCapped) {
  using recovery::kMaxKeptBytes;
  using recovery::kMaxKeptTextBytes;
  auto keep_in = [&](const std::string& ws, const std::string& path, std::string text) {
    return page_call(app, "plugin:recovery|keep",
                     json{{"account", "u1"}, {"workspace", ws}, {"path", path}, {"text", std::move(text)}});
  };
  keep("u1", "/ws/a", "small");
  Answer big = keep_in("/ws", "/ws/a", std::string(kMaxKeptTextBytes + 1, 'x'));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.value, "unsaved text of /ws/a not kept: it is larger than 50 MiB");
  EXPECT_TRUE(keep_in("/ws", "/ws/whole", std::string(kMaxKeptTextBytes, 'w')).ok);

  // Texts up to the cap of them all; the next one is refused, and the ones
  // held stay. Replacing a held text counts only the new one.
  const size_t each = 8 * 1024 * 1024;
  size_t held = kMaxKeptTextBytes;
  int n = 0;
  while (held + each <= kMaxKeptBytes) {
    ASSERT_TRUE(keep_in("/ws", "/ws/f" + std::to_string(n++), std::string(each, 'f')).ok);
    held += each;
  }
  Answer over = keep_in("/ws", "/ws/one-more", std::string(each, 'o'));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.value, "unsaved text of /ws/one-more not kept: the unsaved texts held come to more than 128 MiB");
  EXPECT_TRUE(keep_in("/ws", "/ws/f0", std::string(each, 'g')).ok);
  crash_and_reload();
  json taken = take("u1");
  ASSERT_EQ(taken["files"].size(), size_t(n + 1));
  size_t total = 0;
  for (const auto& f : taken["files"]) total += f["text"].get<std::string>().size();
  EXPECT_EQ(total, held);
  for (const auto& f : taken["files"]) EXPECT_NE(f["path"], "/ws/a");

  // Another workspace opened: what was kept for the first one goes.
  EXPECT_TRUE(keep_in("/other", "/other/b", "typed there").ok);
  crash_and_reload();
  EXPECT_EQ(take("u1")["files"], json::parse(R"([{"workspace":"/other","path":"/other/b","text":"typed there"}])"));
  // After dropping and clearing, the whole allowance is there again.
  ASSERT_TRUE(page_call(app, "plugin:recovery|clear", json::object()).ok);
  for (int i = 0; i * each < kMaxKeptBytes; ++i)
    EXPECT_TRUE(keep_in("/ws", "/ws/again" + std::to_string(i), std::string(each, 'a')).ok) << i;
}

}  // namespace
