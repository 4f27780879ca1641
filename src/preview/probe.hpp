#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/json.hpp"

namespace vantrel::preview {

inline constexpr int PROBE_TIMEOUT_MS = 300;

// probe_ports: reads `ports`, answers the list of open ports.
json probe_ports(platform::App& app, const platform::Invocation& inv);

// One connection attempt to 127.0.0.1:port: the port when a connection was
// established within PROBE_TIMEOUT_MS, else nothing.
std::optional<uint16_t> probe_port(uint16_t port);

// Starts a thread running `fn`; throws (as std::thread does) when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> fn)>;

// Probes every port on its own thread, all at once, and answers the open
// ones in the given order. A probe whose thread cannot start counts as
// closed.
std::vector<uint16_t> probe_all(const std::vector<uint16_t>& ports, const ThreadStarter& start = {});

}  // namespace vantrel::preview
