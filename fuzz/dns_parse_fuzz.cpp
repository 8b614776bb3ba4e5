// libFuzzer target for the DNS parser: any bytes must give a clean message or a clean
// rejection, and a message that was accepted must write out to a packet that parses.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lib/mdns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = mdns::parse(std::span(data, size));
  if (message) {
    const auto wire = mdns::serialize(*message);
    if (!mdns::parse(wire)) {
      std::abort();
    }
  }
  return 0;
}
