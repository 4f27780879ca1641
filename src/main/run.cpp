/*
 * Starts the host. run takes its own switches out of the command line, draws the invoke key, and
 * builds an App with its states, context and command handler. It then registers the services in a
 * fixed order and enters the GTK event loop. The application context is built on a separate thread
 * with an 8 MiB stack, and run waits for that thread. A build failure ends the process with code
 * 101; a thread that cannot be created ends it with code 1.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "commands.hpp"
#include "corvin_brain/commands.hpp"
#include "invoke_key.hpp"
#include "otel_receiver/commands.hpp"
#include "platform/core/log.hpp"
#include "platform/core/services.hpp"
#include "platform/gtk/shell.hpp"
#include "process_start.hpp"
#include "pty/commands.hpp"
#include "setup.hpp"

namespace vantrel::app {

namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

struct BuildResult {
  std::shared_ptr<platform::AppContext> context;
  std::string error;
};

// No exception leaves this thread; the failure text goes back through BuildResult to the joining
// caller.
void* build_thread(void* out) {
  auto* result = static_cast<BuildResult*>(out);
  try {
    result->context = build_app_context();
  } catch (const std::exception& e) {
    result->error = e.what();
  } catch (...) {
    result->error = "unknown failure";
  }
  return nullptr;
}

// Builds AppContext on a thread of its own with an 8 MiB stack and joins it.
std::shared_ptr<platform::AppContext> build_on_startup_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  BuildResult result;
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kStartupStack) != 0 ||
      pthread_create(&thread, &attr, build_thread, &result) != 0) {
    pthread_attr_destroy(&attr);
    platform::log_line("unable to create thread with 8MiB stack");
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  // result lives in this stack frame, so the thread must finish before result is read.
  pthread_join(thread, nullptr);
  if (!result.context) {
    platform::log_line("building the application context failed: " + result.error);
    std::exit(101);
  }
  return result.context;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  set_host_signals();
  try {
    platform::gtk::ShellOptions options;
    std::vector<std::string> args;
    std::string speech_hub;
    // Switches count only after argv[0]. For example, --speech-hub=abc yields substr(13) = abc,
    // because the prefix is 13 characters long.
    for (size_t i = 0; i < argv.size(); ++i) {
      const std::string& a = argv[i];
      // Our own switch is not part of the argument list the deep-link rule sees.
      if (i > 0 && a == "--automation") {
        options.automation = true;
        continue;
      }
      if (i > 0 && a.rfind("--speech-hub=", 0) == 0) {
        speech_hub = a.substr(13);
        continue;
      }
      args.push_back(a);
    }
    // A test switch: heard only in automation runs.
    if (options.automation) options.speech_hub = speech_hub;

    const std::string invoke_key = draw_invoke_key();

    auto app = std::make_shared<platform::App>();
    app->argv = args;

    pty::register_state(*app);
    otel_receiver::register_states(*app);
    corvin_brain::register_state(*app);

    app->set_context(build_on_startup_thread());
    app->set_command_handler(invoke_handler);

    // Services, in registration order; a later start ends here with code 0.
    if (platform::services::single_instance_setup(*app, args, on_second_instance)) return 0;
    platform::services::deep_link_setup(*app, args);
    platform::services::register_shell(*app);
    platform::services::register_store(*app);
    platform::services::register_fs(*app);
    platform::gtk::register_dialog(*app);
    platform::gtk::register_window(*app);
    platform::services::register_builtin(*app);

    int code = platform::gtk::run_event_loop(*app, invoke_key, options, app_setup);
    // Terminal and assistant threads may still run: end without unwinding them.
    std::fflush(stderr);
    std::fflush(stdout);
    // _Exit skips static destructors and atexit handlers, so stdio is flushed by hand just above.
    std::_Exit(code);
  } catch (const std::exception& e) {
    // Exceptions from any step above, including the event loop, end here with code 1. Context
    // build failures exit from build_on_startup_thread instead.
    platform::log_line(std::string("error while running Vantrel Space: ") + e.what());
    return 1;
  }
}

}  // namespace vantrel::app
