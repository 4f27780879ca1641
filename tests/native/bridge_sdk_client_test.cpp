// The bridge script against an MCP client written by others: the SDK's own
// stdio client negotiates, validates the tool list with its schemas, and
// sees tool results and JSON-RPC errors as a real client would.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

std::string bridge_script() {
  std::string ts = read_file(std::string(VANTREL_SOURCE_DIR) + "/ui/assistant/bridgeScript.ts");
  size_t start = ts.find("String.raw`") + 11;
  return ts.substr(start, ts.rfind("`;") - start);
}

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(BridgeWithSdkClient, NegotiatesListsCallsConcurrentlyAndGetsErrors) {
  const std::string secret = "sdk-client-secret";
  auto port = call("corvin_bridge_arm", {{"secret", secret}});
  ASSERT_TRUE(port.ok) << port.value;
  auto config = call("corvin_write_bridge_files", {{"toolsJson", read_file(World::get().fixture("corvin/tools.json"))},
                                                    {"script", bridge_script()},
                                                    {"port", port.value},
                                                    {"secret", secret}});
  ASSERT_TRUE(config.ok) << config.value;
  World::get().clear_events();
  const std::string command = "cd '" + std::string(VANTREL_SOURCE_DIR) + "' && node tests/fixtures/mcp/sdk_client.mjs '" +
                              config.value.get<std::string>() + "'";
  auto client = std::async(std::launch::async, [&] { return run_capture(command); });

  // Both calls are parked before either is answered; answer the second first.
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 2, 30s));
  std::map<std::string, std::string> ids;
  for (const auto& e : World::get().events("corvin:tool-call")) {
    json c = json::parse(e.payload.get<std::string>());
    ids[c["name"]] = c["id"];
  }
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["get_activity"]}, {"resultJson", R"({"error":"nothing running"})"}}).ok);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["speak"]}, {"resultJson", R"({"ok":true})"}}).ok);

  // The cancelled call still reaches the receiver and is finished first;
  // the next call's answer then follows it out of the bridge.
  ASSERT_TRUE(World::get().wait_count("corvin:tool-call", 4, 30s));
  for (const auto& e : World::get().events("corvin:tool-call")) {
    json c = json::parse(e.payload.get<std::string>());
    ids[c["name"]] = c["id"];
  }
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["get_status"]}, {"resultJson", R"({"status":"idle"})"}}).ok);
  ASSERT_TRUE(call("corvin_tool_result", {{"id", ids["list_prs"]}, {"resultJson", R"({"prs":[]})"}}).ok);

  ASSERT_EQ(client.wait_for(30s), std::future_status::ready);
  std::string text = client.get();
  json out = json::parse(text, nullptr, false);
  ASSERT_TRUE(out.is_object()) << text;
  ASSERT_FALSE(out.contains("failure")) << out["failure"];
  EXPECT_EQ(out["protocolVersion"], "2024-11-05");
  EXPECT_EQ(out["serverInfo"], json({{"name", "vantrel"}, {"version", "1.0.0"}}));
  EXPECT_TRUE(out["capabilities"].contains("tools"));
  EXPECT_EQ(out["tools"].size(), 13u);
  EXPECT_EQ(out["order"], json({"get_activity", "speak"}));
  EXPECT_EQ(out["speak"]["content"], json::parse(R"([{"type":"text","text":"{\"ok\":true}"}])"));
  EXPECT_FALSE(out["speak"].value("isError", false));
  EXPECT_EQ(out["activity"]["content"][0]["text"], R"({"error":"nothing running"})");
  EXPECT_EQ(out["activity"]["isError"], true);
  EXPECT_EQ(out["unknownMethod"]["code"], -32601);
  EXPECT_EQ(out["noName"]["code"], -32602);
  EXPECT_EQ(out["ping"], nullptr);  // ping is served
  EXPECT_TRUE(out["cancelled"].is_object()) << out["cancelled"];  // rejected on the client's side
  EXPECT_EQ(out["afterCancel"]["content"][0]["text"], R"({"prs":[]})");
  EXPECT_EQ(out["errors"], json::array());  // no answer for the forgotten request
  EXPECT_EQ(World::get().events("corvin:tool-call").size(), 4u);  // the nameless call went nowhere
}

}  // namespace
