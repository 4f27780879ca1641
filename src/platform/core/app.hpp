#pragma once
// The application handle that commands, services and threads receive.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assets.hpp"
#include "capability.hpp"
#include "events.hpp"
#include "invocation.hpp"
#include "state_registry.hpp"
#include "task_runtime.hpp"

namespace vantrel::platform {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string title;
  std::string url = "index.html";
  int width = 1400, height = 900;
  int min_width = 1000, min_height = 700;
  bool drag_drop_enabled = false;
  unsigned char background_rgba[4] = {0x0a, 0x0a, 0x0a, 0xff};
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::vector<std::string> deep_link_schemes;
  bool csp = false;
};

struct ProductInfo {
  std::string name, version, authors, description, package_name;
};

struct AppContext {
  AppConfig config;
  ProductInfo product;
  AssetTable assets;
  CapabilityGrant grant;
  std::vector<unsigned char> icon_rgba;  // 32x32 RGBA
};

// The own origin of the page (a custom scheme registered secure).
inline constexpr const char* kAppScheme = "vantrel-app";
inline constexpr const char* kAppOrigin = "vantrel-app://localhost";

// Window operations the platform layer offers to the rest of the program.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void focus_main() = 0;
};

class App;
using ServiceHandler = std::function<void(App& app, Invocation& inv, const std::string& command)>;
using CommandHandler = std::function<bool(App& app, Invocation& inv)>;

class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {}
  void set_context(std::shared_ptr<const AppContext> context) { context_ = std::move(context); }

  const AppContext& context() const { return *context_; }
  EventHub& events() { return events_; }
  StateRegistry& states() { return states_; }
  TaskRuntime& tasks() { return tasks_; }

  WindowControl* window() const { return window_; }
  void set_window(WindowControl* w) { window_ = w; }

  void register_service(const std::string& name, ServiceHandler handler) { services_[name] = std::move(handler); }
  const ServiceHandler* service(const std::string& name) const {
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : &it->second;
  }
  void set_command_handler(CommandHandler h) { command_handler_ = std::move(h); }
  const CommandHandler& command_handler() const { return command_handler_; }

  // Runs `fn` on the UI thread; buffered until the toolkit installs its runner.
  void run_on_ui(std::function<void()> fn);
  void set_ui_runner(std::function<void(std::function<void()>)> runner);

  // Page documents: counted up when a new one commits in the window, after
  // the old one's listeners are gone. Hooks run on the UI thread then.
  uint64_t document_epoch() const { return epoch_.load(); }
  // A main-frame navigation began: documents first heard from after this
  // belong to the one it will commit, whatever order the commit and their
  // first calls reach us in.
  void navigation_started();
  // It ended without a commit (failed or stopped): the old document stays.
  void navigation_ended();
  void new_document();
  void on_new_document(std::function<void(uint64_t epoch)> hook);
  // Page documents by their own token: a call from a document that was
  // already there before the last commit comes from a page that is gone.
  // Answers false for such a token; otherwise notes it as current and gives
  // the epoch it belongs to.
  bool admit_document(const std::string& token, uint64_t* epoch = nullptr);

  // The program's own start arguments.
  std::vector<std::string> argv;

 private:
  std::shared_ptr<const AppContext> context_;
  EventHub events_;
  StateRegistry states_;
  TaskRuntime tasks_;
  WindowControl* window_ = nullptr;
  std::map<std::string, ServiceHandler> services_;
  CommandHandler command_handler_;
  std::mutex ui_mutex_;
  std::function<void(std::function<void()>)> ui_runner_;
  std::vector<std::function<void()>> ui_backlog_;
  std::atomic<uint64_t> epoch_{0};
  std::vector<std::function<void(uint64_t)>> document_hooks_;
  std::mutex documents_mutex_;
  std::map<std::string, uint64_t> current_documents_;
  std::vector<std::string> gone_documents_;
  bool navigation_pending_ = false;
};

}  // namespace vantrel::platform
