#include "md5.h"

#include "digest.h"

std::string md5_hex(std::string_view bytes) {
  Digest digest(Digest::Kind::md5);
  digest.update(bytes);
  return digest.hex();
}
