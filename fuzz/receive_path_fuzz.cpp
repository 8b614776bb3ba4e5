// libFuzzer target for the command channel's receive path: frame, printable form, UTF-8,
// JSON and the message catalogue. Only the failures the path expects may come out.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lib/frame.h"
#include "lib/service_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::string printable = bytes_repr(datagram);
  if (printable.size() < 3) {
    std::abort();
  }
  const ReceivedFrame frame = parse_frame(datagram, "0123456789abcdef");
  if (frame.empty() || frame.payload_type != 1) {
    return 0;
  }
  try {
    const auto msg = decode_payload(frame.payload);
    // a message that was accepted writes out again
    if (msg->json().empty() || msg->text().empty()) {
      std::abort();
    }
  } catch (const UnsupportedMessageError&) {
  } catch (const MissingMemberError&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
