// What is the same for the digests on every system.
#include "platform/digest.h"

namespace plat {

std::size_t digestSize(hashAlg alg) {
  switch (alg) {
    case hashAlg::sha1: return 20;
    case hashAlg::sha256: return 32;
    case hashAlg::sha512: return 64;
  }
  return 0;
}

}  // namespace plat
