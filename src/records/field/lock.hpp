// A reader-writer lock that records can embed and still be copied: a copy gets a lock of its
// own (the lock guards one record, never its copies).
#pragma once

#include <shared_mutex>

namespace tessivar::field {

class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) {}
  RWLock& operator=(const RWLock&) { return *this; }

  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }
  void lock_shared() { mu_.lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

}  // namespace tessivar::field
