// Exports written by the OpenTelemetry JS SDK's own OTLP/HTTP JSON exporters
// (chunked, kept alive, optionally gzip) become the right events.
#include <gtest/gtest.h>

#include <cstdio>

#include "receiver_test_support.hpp"

namespace {

using namespace testsupport;

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

class SdkExporter : public ::testing::TestWithParam<const char*> {};

TEST_P(SdkExporter, LogsAndCountersBecomeTurnsAndSummedUsage) {
  const uint16_t port = receiver_port();
  // The exporters send the secret from the variable Claude Code is given.
  const std::string secret = vantrel::otel_receiver::receiver_secret(World::get().app());
  ::setenv("OTEL_EXPORTER_OTLP_HEADERS", ("x-vantrel-receiver-secret=" + secret).c_str(), 1);
  World::get().clear_events();
  const std::string out = run_capture("cd '" + std::string(VANTREL_SOURCE_DIR) +
                                      "' && node tests/fixtures/otel/sdk_export.mjs http://127.0.0.1:" +
                                      std::to_string(port) + " " + GetParam());
  // The exporter saw every export delivered.
  EXPECT_EQ(json::parse(out, nullptr, false), json::parse(R"({"logs":["ok","ok"],"metrics":["ok"]})")) << out;

  auto turns = World::get().events("otel:turn");
  ASSERT_EQ(turns.size(), 4u);
  // Two resources and two scopes in the first export, in record order.
  EXPECT_EQ(turns[0].payload["userText"], "ship it \xF0\x9F\x9A\x80");
  EXPECT_EQ(turns[0].payload["seq"], 1);
  EXPECT_EQ(turns[1].payload["requestId"], "req_sdk");
  EXPECT_EQ(turns[1].payload["tokensInput"], 9007199254740991LL);
  EXPECT_EQ(turns[1].payload["tokensOutput"], 321);
  EXPECT_EQ(turns[1].payload["cacheCreation"], 7);
  EXPECT_EQ(turns[1].payload["costUsd"], 0.0421);
  EXPECT_EQ(turns[1].payload["durationMs"], 1500);
  EXPECT_EQ(turns[2].payload["sessionId"], "sdk-other");
  EXPECT_EQ(turns[3].payload["promptId"], "sdk-p1");

  auto usage = World::get().events("otel:usage");
  ASSERT_EQ(usage.size(), 1u);
  // Points that differ only in other attributes add up.
  EXPECT_EQ(usage[0].payload, json({{"sessionId", "sdk-session"},
                                    {"model", "claude-sonnet-4-5"},
                                    {"tokensInput", 2468},
                                    {"tokensOutput", 10},
                                    {"cacheRead", 0},
                                    {"cacheCreation", 0},
                                    {"costUsd", 0.75}}));
}

INSTANTIATE_TEST_SUITE_P(Compression, SdkExporter, ::testing::Values("none", "gzip"));

}  // namespace
