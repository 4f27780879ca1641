#pragma once
// A mutex that remembers when a holder failed (threw) inside it, so later users
// report the half-changed state instead of trusting it.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/invocation.hpp"

namespace vantrel::otel_receiver {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  // Locked guard, or nullopt (and unlocked) when an earlier holder failed inside.
  std::optional<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// Runs `fn` under the lock. A command's own error text (CommandError) is an
// answer, not a failure: it leaves the lock healthy. Anything else thrown
// inside poisons it.
template <class Fn>
auto with_lock(PoisonMutex& mutex, Fn&& fn) -> decltype(fn()) {
  auto guard = mutex.lock();
  if (!guard) throw platform::CommandError{kPoisonedLock};
  try {
    return std::forward<Fn>(fn)();
  } catch (const platform::CommandError&) {
    guard->unlock();
    throw;
  }
}

}  // namespace vantrel::otel_receiver
