#include "secure_random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

bool secure_random_bytes(unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ULONG piece = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
    if (BCryptGenRandom(nullptr, data, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
      return false;
    data += piece;
    count -= piece;
  }
  return true;
}
