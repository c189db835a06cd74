#pragma once
// A mutex that remembers when a holder's scope was left by an exception: the
// data it guards may then be half-changed, so every later holder sees the
// mark and decides how to go on. The lock itself stays usable.
//
//   BreakableLock lock(mutex);
//   if (lock.broken()) return fail("...");

#include <atomic>
#include <exception>
#include <mutex>

namespace orvane::desktop {

class BreakableMutex {
 public:
  bool broken() const { return broken_.load(); }
  void markBroken() { broken_.store(true); }

  std::mutex& raw() { return mu_; }

 private:
  std::mutex mu_;
  std::atomic<bool> broken_{false};
};

// Holds a BreakableMutex; marks it broken when the scope unwinds through an
// exception that started inside it.
class BreakableLock {
 public:
  explicit BreakableLock(BreakableMutex& mutex)
      : mutex_(mutex), lock_(mutex.raw()), exceptionsAtEntry_(std::uncaught_exceptions()) {}
  // Only takes the lock when it is free; owns() says whether it did.
  BreakableLock(BreakableMutex& mutex, std::try_to_lock_t)
      : mutex_(mutex), lock_(mutex.raw(), std::try_to_lock), exceptionsAtEntry_(std::uncaught_exceptions()) {}
  ~BreakableLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptionsAtEntry_) mutex_.markBroken();
  }
  BreakableLock(const BreakableLock&) = delete;
  BreakableLock& operator=(const BreakableLock&) = delete;

  bool owns() const { return lock_.owns_lock(); }
  bool broken() const { return mutex_.broken(); }
  void unlock() { lock_.unlock(); }
  void lock() { lock_.lock(); }

 private:
  BreakableMutex& mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptionsAtEntry_;
};

// A value that only a BreakableLock of its own mutex reaches.
template <typename T>
class BreakableGuarded {
 public:
  class Access {
   public:
    explicit Access(BreakableGuarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    bool broken() const { return lock_.broken(); }
    T& operator*() { return value_; }
    T* operator->() { return &value_; }
    void unlock() { lock_.unlock(); }

   private:
    BreakableLock lock_;
    T& value_;
  };

  Access lock() { return Access(*this); }
  BreakableMutex& mutex() { return mutex_; }

 private:
  BreakableMutex mutex_;
  T value_{};
};

}  // namespace orvane::desktop
