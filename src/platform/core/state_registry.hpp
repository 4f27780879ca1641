#pragma once
// Shared states registered once by the host and looked up by type.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace vantrel::platform {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    // Registered once: a second registration of a type keeps the first.
    states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return states_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantrel::platform
