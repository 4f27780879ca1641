#include "commands.hpp"

namespace vantrel::pty {

struct PtyMap {};
void register_state(platform::App& app) { app.states().manage(std::make_shared<PtyMap>()); }

namespace {
[[noreturn]] void not_yet(const platform::Invocation& inv) {
  throw platform::CommandError{inv.name + " is not available yet"};
}
}  // namespace

json spawn(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json start_reader(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json write(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json resize(platform::App&, const platform::Invocation& inv) { not_yet(inv); }
json kill(platform::App&, const platform::Invocation& inv) { not_yet(inv); }

}  // namespace vantrel::pty
