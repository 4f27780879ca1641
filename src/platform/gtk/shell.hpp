#pragma once
// The desktop shell over GTK 3 and WebKitGTK: the window, the own origin,
// the command road's page end and the event pump.
#include <functional>
#include <string>

#include "platform/core/app.hpp"

namespace vantrel::platform::gtk {

struct ShellOptions {
  bool automation = false;  // allow WebKitWebDriver to drive the window
  std::string speech_hub;   // automation runs only: a loopback model hub for the page
};

// "plugin:dialog|open": one folder, "Open workspace folder".
void register_dialog(App& app);

// "plugin:window|close": the page closes its window (after the user's word
// on a close request); the window's other commands answer that they are not
// available.
void register_window(App& app);

// Starts the toolkit, creates the windows of the configuration, runs
// `setup_hook` once the window exists, and runs the loop until the last
// window closes. Answers the exit code.
int run_event_loop(App& app, const std::string& invoke_key, const ShellOptions& options,
                   std::function<void(App&)> setup_hook);

// The road's own script world: the only one that can post to the host.
inline constexpr const char* kRoadWorld = "vantrel-road";

// Page scripts added at every page load of the own origin, in order; the
// road script runs in kRoadWorld.
std::string page_script();
std::string road_script(const std::string& invoke_key);
std::string link_opener_script();
std::string dialog_script();

}  // namespace vantrel::platform::gtk
