#pragma once
// Shared by the service tests: one page call routed as the own page of the
// window "main", waited for; and reading a whole file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "platform/core/router.hpp"

namespace vantrel::testing {

struct Answer {
  bool ok = false;
  json value;
};

inline Answer page_call(platform::App& app, std::string name, json args = json::object(),
                        std::string origin = std::string(platform::kAppOrigin) + "/", std::string label = "main",
                        std::chrono::seconds wait = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  platform::Invocation inv;
  inv.name = std::move(name);
  inv.args = std::move(args);
  inv.origin = std::move(origin);
  inv.window_label = std::move(label);
  inv.responder = platform::Responder([promise](bool ok, json v) { promise->set_value({ok, std::move(v)}); });
  platform::route_call(app, inv);
  if (future.wait_for(wait) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vantrel::testing
