#include "secure_random.h"

#include <openssl/rand.h>

#include <climits>

bool secure_random_bytes(unsigned char* data, std::size_t count) {
  while (count > 0) {
    const int piece = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(data, piece) != 1)
      return false;
    data += piece;
    count -= static_cast<std::size_t>(piece);
  }
  return true;
}
