#pragma once
// What both implementations of the process facility share: the list of the program's children,
// and the start of a collected run (process.cpp).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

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

// Removes the files of removeAtExit(); exitNow() calls it on its way out.
void removeExitFiles();

// The start of runCollected: nothing starts for a client that has already gone, and a start that
// fails is reported in `c`. False when there is then nothing to collect.
bool startCollected(process& p, collected& c, const std::string& exe,
                    const std::vector<std::string>& args, std::optional<socketHandle> watch,
                    const std::string& pathVar);

}  // namespace plat
