// Compiles: the same read with the lock held, through the lock or a function that requires it.
#include "state/state.h"

std::size_t rows(sharedState& st) {
  checkedLock lock(st.stateMu);
  return st.tracks.size();
}

std::size_t rowsLocked(sharedState& st) REQUIRES(st.stateMu) { return st.tracks.size(); }

bool runningThenUnlocked(sharedState& st) {
  checkedLock lock(st.stateMu);
  const bool running = st.running;
  lock.unlock();
  return running;
}
