// Names that are not UTF-8: every place the host hands the page a name or a
// path gives a text that leads back to that one file, and every place that
// takes one back acts on that file only, never on a look-alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../fixtures/pty/harness.hpp"
#include "platform/core/app.hpp"
#include "platform/core/fs_service.hpp"
#include "platform/core/path_service.hpp"
#include "platform/core/services.hpp"
#include "pty/commands.hpp"
#include "service_call.hpp"
#include "temp_folder.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fsys = std::filesystem;

namespace {

using vantrel::testing::Answer;
using vantrel::testing::page_call;
using vantrel::testing::read_all;
using vantrel::testing::TempFolder;

const std::string kFF = "a\xff";                  // a stray byte
const std::string kFE = "a\xfe";                  // another one
const std::string kValid = "a\xEF\xBF\xBD";       // a valid name ending in U+FFFD
const std::string kNul(1, '\0');

TEST(NameText, EscapesExactlyWhatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"plain", "src/main.ts", "src/main.ts"},
      {"valid non-ASCII stays as it is", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"valid U+FFFD stays", kValid, kValid},
      {"stray byte", kFF, "a" + kNul + "FF"},
      {"a NUL byte itself", "a" + kNul + "b", "a" + kNul + "00b"},
      {"cut-off sequence, each byte", "\xE2\x82x", kNul + "E2" + kNul + "82x"},
      {"overlong", "\xC0\xAF", kNul + "C0" + kNul + "AF"},
      {"surrogate", "\xED\xA0\x80", kNul + "ED" + kNul + "A0" + kNul + "80"},
      {"lead byte before a valid character", "\xC3\xC3\xA9", kNul + "C3\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::name_for_page(c.bytes), c.text) << c.what;
    EXPECT_EQ(fs::name_from_page(c.text), c.bytes) << c.what;
  }
}

TEST(NameText, RefusesTextsItNeverMakes) {
  // Each would be a second text for some name, or none at all.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lone NUL at the end", "a" + kNul},
      {"one hex digit", "a" + kNul + "F"},
      {"not hex", "a" + kNul + "G1"},
      {"lower-case hex", "a" + kNul + "ff"},
      {"an escaped ASCII byte", "a" + kNul + "41"},
      {"an escaped valid sequence", kNul + "C3" + kNul + "A9"},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(fs::name_from_page(text), std::nullopt) << what;
}

// HOME is <root>/home; the folder <home>/w holds the three look-alikes.
class RawNames : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root / "home";
    folder = home / "w";
    fsys::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    for (const auto& [name, text] : contents) std::ofstream(folder / name) << text;

    auto ctx = std::make_shared<AppContext>();
    ctx->config.identifier = "test.vantrel.names";
    ctx->grant = default_grant();
    app = std::make_unique<App>(ctx);
    services::register_fs(*app);
    services::register_shell(*app);
    path::register_path(*app);
  }

  Answer fs_call(const std::string& command, json args) {
    return page_call(*app, "plugin:fs|" + command, std::move(args));
  }
  // The folder's files by their bytes, with their texts.
  std::map<std::string, std::string> on_disk() {
    std::map<std::string, std::string> out;
    for (const auto& e : fsys::directory_iterator(folder)) out[e.path().filename().string()] = read_all(e.path());
    return out;
  }
  // The listing's name for each file, by its bytes.
  std::map<std::string, std::string> listed() {
    Answer a = fs_call("read_dir", {{"path", folder.string()}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    std::map<std::string, std::string> out;
    for (const auto& e : a.value) {
      const std::string text = e["name"].get<std::string>();
      auto bytes = fs::name_from_page(text);
      EXPECT_TRUE(bytes.has_value()) << "listed name does not read back";
      out[bytes.value_or("")] = text;
    }
    return out;
  }
  std::string page_path(const std::string& text) { return folder.string() + "/" + text; }

  const std::map<std::string, std::string> contents = {{kFF, "ff"}, {kFE, "fe"}, {kValid, "valid"}};
  TempFolder temp{"raw-names-"};
  fsys::path root = temp.path(), home, folder;
  std::unique_ptr<App> app;
};

TEST_F(RawNames, ListingGivesEachFileItsOwnName) {
  auto names = listed();
  ASSERT_EQ(names.size(), 3u);
  // Three distinct texts, each reading back to the bytes it was listed for.
  EXPECT_EQ(names[kFF], "a" + kNul + "FF");
  EXPECT_EQ(names[kFE], "a" + kNul + "FE");
  EXPECT_EQ(names[kValid], kValid);
  // The reply the page receives is valid JSON text that keeps them apart.
  Answer a = fs_call("read_dir", {{"path", folder.string()}});
  const json back = json::parse(a.value.dump());
  std::set<std::string> seen;
  for (const auto& e : back) seen.insert(e["name"].get<std::string>());
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(RawNames, EachRowActsOnlyOnItsOwnFile) {
  const auto names = listed();
  for (const auto& [bytes, text] : names) {
    SCOPED_TRACE(contents.at(bytes));
    const std::string path = page_path(text);

    Answer read = fs_call("read_text_file", {{"path", path}});
    ASSERT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value, contents.at(bytes));

    EXPECT_TRUE(fs_call("exists", {{"path", path}}).value.get<bool>());

    ASSERT_TRUE(fs_call("write_text_file", {{"path", path}, {"contents", "saved"}}).ok);
    auto disk = on_disk();
    for (const auto& [other, text_of_other] : contents)
      EXPECT_EQ(disk[other], other == bytes ? "saved" : text_of_other) << "write reached another file";
    std::ofstream(folder / bytes) << contents.at(bytes);

    // A rename keeps the raw part of the name in the new one as well.
    const std::string new_text = text + "-moved";
    ASSERT_TRUE(fs_call("rename", {{"oldPath", path}, {"newPath", page_path(new_text)}}).ok);
    disk = on_disk();
    EXPECT_EQ(disk.count(bytes), 0u);
    EXPECT_EQ(disk[bytes + "-moved"], contents.at(bytes));
    for (const auto& [other, text_of_other] : contents)
      if (other != bytes) EXPECT_EQ(disk[other], text_of_other) << "rename reached another file";
    ASSERT_TRUE(fs_call("rename", {{"oldPath", page_path(new_text)}, {"newPath", path}}).ok);

    ASSERT_TRUE(fs_call("remove", {{"path", path}}).ok);
    disk = on_disk();
    EXPECT_EQ(disk.count(bytes), 0u);
    for (const auto& [other, text_of_other] : contents)
      if (other != bytes) EXPECT_EQ(disk[other], text_of_other) << "remove reached another file";
    std::ofstream(folder / bytes) << contents.at(bytes);
  }
}

TEST_F(RawNames, FoldersWithRawNamesAreMadeListedAndRemovedAsThemselves) {
  const std::string sub = "d" + kNul + "FF";
  ASSERT_TRUE(fs_call("mkdir", {{"path", page_path(sub)}}).ok);
  ASSERT_TRUE(fsys::is_directory(folder / "d\xff"));
  Answer made = fs_call("write_text_file", {{"path", page_path(sub) + "/a" + kNul + "FE"}, {"contents", "in"}});
  ASSERT_TRUE(made.ok) << made.value.dump(-1, ' ', false, json::error_handler_t::replace);
  Answer list = fs_call("read_dir", {{"path", page_path(sub)}});
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["name"], "a" + kNul + "FE");
  ASSERT_TRUE(fs_call("remove", {{"path", page_path(sub)}, {"recursive", true}}).ok);
  EXPECT_FALSE(fsys::exists(folder / "d\xff"));
  EXPECT_EQ(on_disk(), contents);
}

TEST_F(RawNames, TheLossyTextAndBrokenEscapesReachNothingElse) {
  // What the page used to be given for all three ("a�") is the valid file only.
  Answer read = fs_call("read_text_file", {{"path", page_path(kValid)}});
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, "valid");
  // A NUL that is no escape must not be cut short to "a" (or anything).
  std::ofstream(folder / "a") << "plain a";
  for (const std::string& text : {"a" + kNul, "a" + kNul + "ff", "a" + kNul + "41", "a" + kNul + "FFx" + kNul}) {
    for (const char* command : {"read_text_file", "remove", "exists"}) {
      Answer a = fs_call(command, {{"path", page_path(text)}});
      EXPECT_FALSE(a.ok) << command;
      EXPECT_EQ(a.value.get<std::string>().rfind("forbidden path: ", 0), 0u) << a.value.dump();
    }
    EXPECT_FALSE(fs_call("write_text_file", {{"path", page_path(text)}, {"contents", "x"}}).ok);
    EXPECT_FALSE(fs_call("rename", {{"oldPath", page_path(text)}, {"newPath", page_path("b")}}).ok);
    EXPECT_FALSE(fs_call("rename", {{"oldPath", page_path("a")}, {"newPath", page_path(text)}}).ok);
  }
  auto disk = on_disk();
  EXPECT_EQ(disk["a"], "plain a");
  disk.erase("a");
  EXPECT_EQ(disk, contents);
}

TEST_F(RawNames, GitRunsTakeAndGiveNamesAsBytes) {
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "no git";
  const fsys::path repo = home / "r\xff";
  fsys::create_directories(repo);
  for (const auto& [name, text] : contents) std::ofstream(repo / name) << text;
  const std::string repo_text = fs::name_for_page(repo.string());
  auto git = [&](std::vector<std::string> args, bool escape = false) {
    json call = {{"program", "git"}, {"args", args}, {"cwd", repo_text}};
    if (escape) call["escapeBytes"] = true;
    Answer a = page_call(*app, "plugin:shell|execute", call);
    EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.value("code", -1), 0) << a.value.dump();
    return a.value.value("stdout", std::string());
  };
  git({"init", "-q"});
  // The working folder, as a run hands it out.
  EXPECT_EQ(git({"rev-parse", "--show-toplevel"}, true), repo_text + "\n");
  // An argument naming the stray-byte file stages that file only.
  git({"add", "--", "a" + kNul + "FF"});
  EXPECT_EQ(git({"-c", "core.quotePath=false", "ls-files", "-z"}, true), fs::name_for_page(kFF + kNul));
  // Without the escape, output stays text with U+FFFD, as before.
  EXPECT_EQ(git({"rev-parse", "--show-toplevel"}), fs::utf8_lossy(repo.string()) + "\n");
  // A NUL that is no escape never reaches exec, where it would cut the argument short.
  Answer bad = page_call(*app, "plugin:shell|execute",
                         {{"program", "git"}, {"args", {"add", "--", "a" + kNul}}, {"cwd", repo_text}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(RawNames, HomeFolderWithARawNameIsHandedOutAsItsText) {
  const fsys::path odd = root / "h\xfe";
  fsys::create_directories(odd / "w");
  std::ofstream(odd / "w" / kFF) << "odd home";
  ::setenv("HOME", odd.c_str(), 1);
  Answer home_text = page_call(*app, "plugin:path|resolve_directory", {{"directory", "home"}});
  ASSERT_TRUE(home_text.ok);
  EXPECT_EQ(home_text.value, fs::name_for_page(odd.string()));
  Answer read = fs_call("read_text_file", {{"path", home_text.value.get<std::string>() + "/w/" + fs::name_for_page(kFF)}});
  ASSERT_TRUE(read.ok) << read.value.dump();
  EXPECT_EQ(read.value, "odd home");
}

TEST(RawNameTerminal, StartsInTheFolderItsTextNames) {
  vantrel::pty::testing::TempDir base;
  const std::string odd = base.path() + "/t\xff";
  const std::string look_alike = base.path() + "/t\xEF\xBF\xBD";
  fsys::create_directories(odd);
  fsys::create_directories(look_alike);
  vantrel::pty::testing::Harness t;
  json args = {{"command", "/bin/sh"},
               {"args", {"-c", "pwd | od -An -tx1 | tr -d ' \\n'"}},
               {"cols", 80},
               {"rows", 24},
               {"cwd", fs::name_for_page(odd)}};
  std::string hex;
  for (unsigned char c : odd) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(vantrel::pty::testing::strip_cr(t.run(args)), hex + "0a");
}

}  // namespace
