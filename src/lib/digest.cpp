/*
 * Turns the digest bytes from finish() into hexadecimal text.
 */
#include "digest.h"

#include "printable.h"

std::string Digest::hex() {
  return hex_text(finish());
}
