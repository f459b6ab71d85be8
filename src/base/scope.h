#pragma once
#include <utility>

// Runs a step on every way out of a scope, an abnormal one included.
template <class F>
class scopeExit {
 public:
  explicit scopeExit(F f) : f_(std::move(f)) {}
  ~scopeExit() { f_(); }
  scopeExit(const scopeExit&) = delete;
  scopeExit& operator=(const scopeExit&) = delete;

 private:
  F f_;
};
