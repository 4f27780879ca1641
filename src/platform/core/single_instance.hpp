#pragma once
// One instance per user: a lock file held for the life of the first
// instance, and a Unix socket beside it on which later starts hand over
// their working folder and arguments.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::platform::single_instance {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};

// The hand-over text: the working folder, then "|" and each argument, then
// one NUL. An argument that is not valid UTF-8 travels as "".
std::string encode(const std::string& cwd, const std::vector<std::string>& args);
// The inverse, split at every "|"; nullopt without the closing NUL.
std::optional<Handover> decode(std::string_view payload);

// A hand-over larger than this is dropped unread.
inline constexpr size_t kMaxPayload = 1 << 20;

// The first instance: holds the lock and answers later starts.
class Instance {
 public:
  using OnHandover = std::function<void(Handover)>;
  Instance(int lock_fd, int listen_fd, std::string socket_path, OnHandover on_handover);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

 private:
  void accept_loop();
  void serve(int conn);

  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::string socket_path_;
  OnHandover on_handover_;
  std::thread thread_;
};

enum class Role {
  First,      // this start is the instance
  HandedOver, // another instance took this start's arguments
  Alone,      // another instance holds the lock but cannot be reached
  Refused,    // another instance runs, but this start's arguments cannot reach it
  Unanswered, // another instance took the connection but not the hand-over in time
};

struct Outcome {
  Role role = Role::Alone;
  std::unique_ptr<Instance> instance;  // with Role::First
  std::string note;                    // why a start runs alone
};

// `dir` is a private folder of this user; `name` names the lock and socket.
Outcome acquire(const std::string& dir, const std::string& name, const std::string& cwd,
                const std::vector<std::string>& args, Instance::OnHandover on_handover);

// Sends one framed hand-over to the socket at `path` and waits for the
// instance's answer that it took it; answers the failure text. `written`
// tells whether any of it reached the instance.
std::optional<std::string> send_handover(const std::string& path, const std::string& payload, bool* written = nullptr);

}  // namespace vantrel::platform::single_instance
