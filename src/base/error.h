#pragma once
// Functions report failure through a value returned beside their result; nothing throws across
// a module boundary.
#include <string>
#include <utility>

struct error {
  bool failed = false;
  std::string text;

  static error none() { return {}; }
  static error of(std::string text) { return {true, std::move(text)}; }
  explicit operator bool() const { return failed; }
};

template <class T>
struct result {
  T value{};
  error err;
};
