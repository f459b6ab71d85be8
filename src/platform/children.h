#pragma once
// The program's children, as both implementations of the process facility keep them.
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace plat {

// Every child started and not yet destroyed, so that the program's end can take them along;
// once that end has begun, nothing starts any more.
struct childList {
  std::mutex mu;
  std::vector<process::impl*> live;
  bool ending = false;
};

inline childList& children() {
  static childList* list = new childList;  // never destroyed: process objects may outlive statics
  return *list;
}

}  // namespace plat
