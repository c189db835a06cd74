#pragma once
// The application's managed state: one object per type, registered once and
// kept on the heap for the life of the process. The process ends with an
// immediate exit, so these objects are never destroyed while a worker may
// still use them.

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace orvane::desktop {

class ManagedState {
 public:
  ManagedState() = default;
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;

  // Takes `value` over and returns it. Registering a type twice is a
  // programming error and ends the process.
  template <typename T>
  T& manage(std::unique_ptr<T> value) {
    const std::lock_guard lock(mu_);
    auto [slot, added] = values_.try_emplace(std::type_index(typeid(T)));
    if (!added) {
      std::cerr << "state for type " << typeid(T).name() << " is already managed\n";
      std::abort();
    }
    T& result = *value;
    slot->second = std::shared_ptr<void>(value.release(), [](void* p) { delete static_cast<T*>(p); });
    return result;
  }

  // The registered object, or nullptr when none is.
  template <typename T>
  T* tryGet() const {
    const std::lock_guard lock(mu_);
    auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvane::desktop
