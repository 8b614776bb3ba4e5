#include "transport_abstract.h"

void TransportAbstract::sendto(int, std::span<const std::uint8_t>, const DiscoveryServiceInfo&) {
  throw NotImplementedError("TransportAbstract::sendto");
}

asio::awaitable<ReceivedFrame> TransportAbstract::receive_message() {
  throw NotImplementedError("TransportAbstract::receive_message");
  co_return ReceivedFrame{};
}

void TransportAbstract::close() {
  throw NotImplementedError("TransportAbstract::close");
}
