// Must not compile under clang's thread-safety analysis: the tracks are read without the lock.
#include "state/state.h"

std::size_t rows(sharedState& st) { return st.tracks.size(); }
