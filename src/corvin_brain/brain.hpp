#pragma once
// The assistant's brain: one long-lived Claude Code process speaking
// stream-json, its two reader threads, and the files that lead it to the
// tool bridge.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "otel_receiver/poison_lock.hpp"
#include "otel_receiver/text.hpp"
#include "platform/core/app.hpp"

namespace vantrel::corvin_brain {

using otel_receiver::PoisonMutex;
using otel_receiver::UniqueFd;

inline constexpr const char* kBridgeScriptFile = "vantrel-corvin-mcp.cjs";
inline constexpr const char* kBridgeToolsFile = "vantrel-corvin-tools.json";
inline constexpr const char* kMcpConfigFile = "vantrel-corvin-mcp-config.json";
inline constexpr const char* kDisallowedTools = "Task,Bash,PowerShell,Edit,Write,NotebookEdit";

// What the two reader threads share with whoever stops the process.
struct ReaderSet {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 2;
  UniqueFd stop_event;  // readable once the readers must give up
};

// The brain's input, written in order by a thread of its own, so a brain
// that stops reading never holds the caller and no line is ever torn.
struct InputQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> lines;  // each with its line end
  size_t queued_bytes = 0;
  std::optional<std::string> failure;  // the write failure that ended writing
  bool stopping = false;
  UniqueFd stop_event;  // readable once the writer must give up
};

class CorvinProcess {
 public:
  CorvinProcess() = default;
  CorvinProcess(CorvinProcess&&) noexcept = default;
  CorvinProcess& operator=(CorvinProcess&&) noexcept = default;
  ~CorvinProcess();

  pid_t pid = -1;  // also its process group
  UniqueFd stdin_fd;
  std::shared_ptr<ReaderSet> readers;
  std::shared_ptr<InputQueue> input;
  std::thread stdout_thread, stderr_thread, writer_thread;
};

struct CorvinState {
  PoisonMutex lock;
  std::optional<CorvinProcess> process;
};

// The arguments after the program (or after cli.js for the launcher form):
// the fifteen of the stream-json brain, then `--tools ""`, which leaves the
// brain no built-in tools: it acts only through the bridge's.
std::vector<std::string> brain_cli_args(const std::string& system_prompt, const std::string& mcp_config_path,
                                        const std::string& allowed_tools);

// The first executable `name` in PATH's folders, if any.
std::optional<std::string> find_on_path(const std::string& name);
// A launcher-script installation: cli.js beside the first "claude.cmd" on PATH.
std::optional<std::string> locate_cli_js();

// Input bytes that may wait for a brain that stopped reading; a line that
// would go past it is refused whole. Tests lower it.
extern std::atomic<size_t> input_queue_limit;
// How long `corvin_stop` waits for the readers to see the end before making them stop.
extern std::atomic<int64_t> reader_grace_ms;

// Command steps; each throws platform::CommandError with its text.
void start_brain(platform::App& app, const std::string& system_prompt, const std::string& mcp_config_path,
                 const std::string& allowed_tools);
void send_to_brain(platform::App& app, const std::string& line);
void stop_brain(platform::App& app);

// Writes the script, the tool list and the MCP configuration (in that order)
// into `folder`; answers the configuration's path. Throws std::runtime_error.
std::string write_bridge_files(const std::string& folder, const std::string& tools_json, const std::string& script,
                               uint16_t port, const std::string& secret);

}  // namespace vantrel::corvin_brain
