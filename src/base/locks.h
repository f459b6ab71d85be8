#pragma once
// A mutex and its scoped lock that clang's thread-safety analysis understands, and the
// annotations that tie data and functions to a mutex: with -Wthread-safety, reading a
// GUARDED_BY member without its mutex, or calling a REQUIRES function without it, does not
// compile. Other compilers see plain std::mutex code.
#include <mutex>

#if defined(__clang__)
#define ZELVORINE_TSA(x) __attribute__((x))
#else
#define ZELVORINE_TSA(x)
#endif

#define CAPABILITY(x) ZELVORINE_TSA(capability(x))
#define SCOPED_CAPABILITY ZELVORINE_TSA(scoped_lockable)
#define GUARDED_BY(x) ZELVORINE_TSA(guarded_by(x))
#define REQUIRES(...) ZELVORINE_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELVORINE_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZELVORINE_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELVORINE_TSA(release_capability(__VA_ARGS__))

class CAPABILITY("mutex") checkedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds the mutex from construction to the end of its scope, or until unlock().
class SCOPED_CAPABILITY checkedLock {
 public:
  explicit checkedLock(checkedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~checkedLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  checkedLock(const checkedLock&) = delete;
  checkedLock& operator=(const checkedLock&) = delete;

  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }

 private:
  checkedMutex& mu_;
  bool held_ = true;
};
