#include "service_transport.h"

#include <asio/ip/address.hpp>

#include "logger.h"

namespace {

// Whether two written addresses name the same host ("10.77.0.2" and "10.77.0.2", not
// "10.77.0.20"); an address that does not parse names none.
bool same_address(const std::string& a, const std::string& b) {
  std::error_code error_a;
  std::error_code error_b;
  const auto first = asio::ip::make_address(a, error_a);
  const auto second = asio::ip::make_address(b, error_b);
  return !error_a && !error_b && first == second;
}

}  // namespace

ServiceTransport::ServiceTransport(std::shared_ptr<TransportAbstract> transport)
    : _transport(std::move(transport)) {}

asio::awaitable<std::optional<ReceivedMessage>> ServiceTransport::recv() {
  const ReceivedFrame frame = co_await _transport->receive_message();
  if (frame.empty()) {
    co_return std::nullopt;
  }
  if (frame.payload_type != 1) {
    logger.info("ServiceTransport: recv() failed: Unsupported Payload Type: " +
                std::to_string(frame.payload_type));
    co_return std::nullopt;
  }
  std::unique_ptr<ServiceMessageAbstract> msg;
  try {
    msg = decode_payload(frame.payload);
  } catch (const UnsupportedMessageError&) {
    logger.info("ServiceTransport: recv() failed: Unsupported Message Type: data=" +
                std::string(frame.payload.begin(), frame.payload.end()));
    co_return std::nullopt;
  } catch (const std::exception& e) {
    logger.info(std::string("ServiceTransport: recv() failed: ") + e.what());
    co_return std::nullopt;
  }
  auto remote = get_service(frame.sender);
  if (!remote) {
    co_return std::nullopt;
  }
  if (!same_address(frame.source_address, remote->ip())) {
    if (const auto told = _foreign.count(ThrottledCount::Clock::now()))
      logger.info("ServiceTransport: recv() ignored " + std::to_string(*told) +
                  " message(s) sent in the name of a terminal from another address (last: " +
                  frame.source_address + " for " + remote->ip() + ")");
    co_return std::nullopt;
  }
  co_return ReceivedMessage{std::move(*remote), std::move(msg)};
}

bool ServiceTransport::send(const ServiceMessageAbstract& msg, const DiscoveryServiceInfo& remote) {
  std::string payload;
  try {
    payload = msg.json();
  } catch (const std::exception& e) {
    logger.info(std::string("ServiceTransport: send() failed: ") + e.what());
    return false;
  }
  _transport->sendto(
      1, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), remote);
  return true;
}

void ServiceTransport::close() {
  _transport->close();
}

std::optional<DiscoveryServiceInfo> ServiceTransport::get_service(const std::string& uuid) const {
  std::lock_guard guard(_lock);
  const auto it = _services.find(uuid);
  if (it == _services.end()) {
    return std::nullopt;
  }
  return it->second;
}

void ServiceTransport::set_service(const DiscoveryServiceInfo& service) {
  std::lock_guard guard(_lock);
  _services.insert_or_assign(service.uuid(), service);
}
