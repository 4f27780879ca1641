/*
 * Maps each command name the page can invoke to its body and how it runs. invoke_handler finds the
 * entry by name. Sync bodies run on the calling thread. pty_write goes through its own OrderedLane
 * so writes keep their arrival order. Other async bodies are spawned freely on the task runtime.
 * run_body turns a body's value or exception into one resolve or reject on the invocation's
 * responder.
 */
#include "commands.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "corvin_brain/commands.hpp"
#include "otel_receiver/commands.hpp"
#include "preview/probe.hpp"
#include "pty/commands.hpp"

namespace vantrel::app {

using platform::CommandError;
using K = CommandKind;

// lane_of indexes lanes by an entry's position in this array, so the array size and the number of
// entries must stay equal.
const std::array<CommandSpec, 16> APP_COMMANDS = {{
    {"pty_spawn", K::Async, pty::spawn},
    {"pty_start_reader", K::Async, pty::start_reader},
    {"pty_write", K::Async, pty::write},
    {"pty_resize", K::Async, pty::resize},
    {"pty_kill", K::Async, pty::kill},
    {"probe_ports", K::Async, preview::probe_ports},
    {"corvin_start", K::Sync, corvin_brain::corvin_start},
    {"corvin_send", K::Sync, corvin_brain::corvin_send},
    {"corvin_stop", K::Sync, corvin_brain::corvin_stop},
    {"corvin_write_bridge_files", K::Sync, corvin_brain::corvin_write_bridge_files},
    {"corvin_bridge_arm", K::Sync, otel_receiver::corvin_bridge_arm},
    {"corvin_tool_result", K::Sync, otel_receiver::corvin_tool_result},
    {"otel_receiver_port", K::Sync, otel_receiver::otel_receiver_port},
    {"otel_hook_settings_path", K::Sync, otel_receiver::otel_hook_settings_path},
    {"read_claude_session", K::Sync, corvin_brain::read_claude_session},
    {"trust_claude_projects", K::Async, corvin_brain::trust_claude_projects},
}};

namespace {
// A body that throws CommandError rejects with its text, any other std::exception rejects with
// what(), and anything else rejects with a fixed message. No exception leaves this function.
void run_body(const CommandSpec& spec, platform::App& app, const platform::Invocation& inv) {
  try {
    json value = spec.body(app, inv);
    inv.responder.resolve(std::move(value));
  } catch (const CommandError& e) {
    inv.responder.reject_text(e.text);
  } catch (const std::exception& e) {
    inv.responder.reject_text(e.what());
  } catch (...) {
    inv.responder.reject_text("command failed");
  }
}

// Runs its calls one after another on the task runtime, in arrival order.
class OrderedLane {
 public:
  // Only a push that finds the lane idle spawns a drain task; later pushes just queue. With one
  // drain at a time, calls never overlap or reorder.
  void push(platform::TaskRuntime& tasks, std::function<void()> call) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(call));
      if (running_) return;
      running_ = true;
    }
    tasks.spawn([this] { drain(); });
  }

 private:
  // The lock is released before each call so pushes can queue meanwhile. running_ is cleared under
  // the same lock as the empty check, so a push that saw running_ true is always drained.
  void drain() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

// Keystrokes must reach a terminal in the order the page sent them; the
// body only queues them, so the lane never stalls.
bool in_order(const CommandSpec& spec) { return spec.name == "pty_write"; }

// The pointer difference only works for a spec that refers into APP_COMMANDS itself, not a copy.
OrderedLane& lane_of(const CommandSpec& spec) {
  static std::array<OrderedLane, APP_COMMANDS.size()> lanes;
  return lanes[size_t(&spec - APP_COMMANDS.data())];
}
}  // namespace

// Returns true once a name matches, even if the body later rejects; returns false only for an
// unknown name.
bool invoke_handler(platform::App& app, platform::Invocation& inv) {
  for (const auto& spec : APP_COMMANDS) {
    if (spec.name != inv.name) continue;
    if (spec.kind == K::Sync) {
      run_body(spec, app, inv);
    } else if (in_order(spec)) {
      // inv is copied into the task because the task may run after this call returns; spec lives
      // in the static table.
      lane_of(spec).push(app.tasks(), [&spec, &app, call = inv] { run_body(spec, app, call); });
    } else {
      app.tasks().spawn([&spec, &app, call = inv] { run_body(spec, app, call); });
    }
    return true;
  }
  return false;
}

}  // namespace vantrel::app
