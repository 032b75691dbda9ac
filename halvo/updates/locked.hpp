#pragma once
// Locked: a value shared between threads. Every read and every write takes
// the lock and releases it, so no reader ever sees a write in progress.

#include <mutex>
#include <utility>

template <class T>
class Locked {
 public:
  explicit Locked(T v = T{}) : v_(std::move(v)) {}

  T get() const {
    std::lock_guard hold(lock_);
    return v_;
  }
  void set(T v) {
    std::lock_guard hold(lock_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex lock_;
  T v_;
};
