#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json.hpp"

namespace vantrel::platform {

// Settles one page promise. Copies share the settle-once flag, so a reply
// can travel to a worker thread and only the first settle reaches the page.
class Responder {
 public:
  using Sink = std::function<void(bool ok, json value)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(json value) const;
  void reject(json value) const;
  void reject_text(const std::string& text) const { reject(json(text)); }
  bool settled() const;

 private:
  struct Shared {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Shared> shared_;
};

// One call from the page, after the invoke key was checked.
struct Invocation {
  std::string name;
  json args = json::object();
  std::string window_label = "main";
  std::string origin;  // the calling page's origin
  // The calling page document: the page's own token, and the host's count
  // of documents at the time of the call.
  std::string document;
  uint64_t epoch = 0;
  // The page message the call came in (several calls may share one); 0 for
  // calls made by the host itself.
  uint64_t message = 0;
  Responder responder;
};

// Thrown by argument readers and bodies; its text becomes the rejection.
struct CommandError {
  std::string text;
};

}  // namespace vantrel::platform
