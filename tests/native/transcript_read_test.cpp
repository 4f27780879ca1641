// Session transcripts under ~/.claude/projects: the folder-name rule, the
// search through every project folder, and what is not there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "corvin_brain/claude_files.hpp"
#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

class Transcripts : public ::testing::Test {
 protected:
  void SetUp() override {
    projects_ = World::get().home() + "/.claude/projects";
    ASSERT_EQ(std::system(("rm -rf '" + World::get().home() + "/.claude'").c_str()), 0);
  }
  void put(const std::string& folder, const std::string& file, const std::string& text) {
    ASSERT_EQ(std::system(("mkdir -p '" + projects_ + "/" + folder + "'").c_str()), 0);
    write_file(projects_ + "/" + folder + "/" + file, text);
  }
  CallResult read(json args) { return call("read_claude_session", std::move(args)); }
  std::string projects_;
};

TEST_F(Transcripts, FolderNameRule) {
  using vantrel::corvin_brain::claude_project_folder_name;
  EXPECT_EQ(claude_project_folder_name("/home/dev/shop"), "-home-dev-shop");
  EXPECT_EQ(claude_project_folder_name("C:\\Users\\dev\\app"), "C--Users-dev-app");
  EXPECT_EQ(claude_project_folder_name("/home/dev/my.app_v2"), "-home-dev-my.app_v2");
}

TEST_F(Transcripts, TheCwdFolderFirstThenTheSearch) {
  const std::string sid = "3b4f7a0c-0000-4000-8000-000000000001";
  put("-home-dev-shop", sid + ".jsonl", "{\"type\":\"user\"}\n");
  put("C--Users-dev-app", sid + ".jsonl", "{\"from\":\"windows\"}\n");
  put("-home-dev-my-app", "other.jsonl", "{}\n");
  put("-home-dev-my-app", "c0ffee.jsonl", "{\"found\":\"by search\"}\n");

  EXPECT_EQ(read({{"sessionId", sid}, {"cwd", "/home/dev/shop"}}).value, "{\"type\":\"user\"}\n");
  EXPECT_EQ(read({{"sessionId", sid}, {"cwd", "C:\\Users\\dev\\app"}}).value, "{\"from\":\"windows\"}\n");
  // Claude Code names "my.app" differently: the search finds it anyway.
  EXPECT_EQ(read({{"sessionId", "c0ffee"}, {"cwd", "/home/dev/my.app"}}).value, "{\"found\":\"by search\"}\n");
  // No cwd, a null one and an empty one all search.
  for (json args : {json{{"sessionId", "c0ffee"}}, json{{"sessionId", "c0ffee"}, {"cwd", nullptr}},
                    json{{"sessionId", "c0ffee"}, {"cwd", ""}}})
    EXPECT_EQ(read(args).value, "{\"found\":\"by search\"}\n") << args;
}

TEST_F(Transcripts, WhatIsNotThereIsNull) {
  auto none = read({{"sessionId", "abc"}});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, nullptr);  // no ~/.claude at all
  put("-w", "stray-file-not-a-folder", "x");
  write_file(projects_ + "/loose.jsonl", "{}");
  EXPECT_EQ(read({{"sessionId", "loose"}}).value, nullptr);  // files beside the folders do not count
  put("-w", "abc.jsonl.bak", "{}");
  EXPECT_EQ(read({{"sessionId", "abc"}, {"cwd", "/w"}}).value, nullptr);
  // A session id with a separator names no transcript.
  put("-w", "x.jsonl", "{}");
  EXPECT_EQ(read({{"sessionId", "../-w/x"}}).value, nullptr);
  EXPECT_EQ(read({{"cwd", "/w"}}).value, "command read_claude_session missing required key sessionId");
}

TEST_F(Transcripts, AnUnreadableTranscriptIsAnError) {
  put("-w", "bad.jsonl", "{\"text\":\"\xff\xfe\"}\n");
  auto r = read({{"sessionId", "bad"}, {"cwd", "/w"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "stream did not contain valid UTF-8");
}

}  // namespace
