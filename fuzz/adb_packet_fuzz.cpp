// libFuzzer target for the ADB packet reader: any byte stream, fed in the chunk sizes
// the input itself chooses, gives packets or a clean failure, within the size limits.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lib/adb/adb_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  adb::PacketReader reader(data[0] & 1 ? adb::MAX_PAYLOAD : adb::MAX_PAYLOAD_LEGACY);
  reader.set_check_required(data[0] & 2);
  const std::size_t chunk = 1 + data[1] % 64;
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  while (!rest.empty() && !reader.failed()) {
    const std::size_t taken = reader.feed(rest.first(std::min(chunk, rest.size())));
    rest = rest.subspan(taken);
    while (auto packet = reader.take()) {
      if (packet->data.size() > adb::MAX_PAYLOAD) {
        std::abort();
      }
      // what was read writes out to the same bytes
      const auto wire = adb::encode(*packet, true);
      adb::PacketReader again(adb::MAX_PAYLOAD);
      again.feed(wire);
      if (again.take() != packet) {
        std::abort();
      }
    }
    if (taken == 0 && !reader.failed()) {
      std::abort();  // a reader that takes nothing must have a packet waiting or have failed
    }
  }
  return 0;
}
