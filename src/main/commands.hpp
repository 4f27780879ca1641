#pragma once
#include <array>
#include <string_view>

#include "platform/core/app.hpp"

namespace vantrel::app {

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  json (*body)(platform::App&, const platform::Invocation&);
};

// The program's sixteen own commands.
extern const std::array<CommandSpec, 16> APP_COMMANDS;

// Matches the name exactly; runs a synchronous body at once or hands an
// asynchronous one to the task runtime. Answers false for unknown names.
bool invoke_handler(platform::App& app, platform::Invocation& inv);

}  // namespace vantrel::app
