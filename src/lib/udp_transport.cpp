#include "udp_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>

#include "error_text.h"
#include "logger.h"
#include "readiness_waiter.h"
#include "utf8.h"

// What the receive worker thread shares with the transport; it outlives the transport
// if the worker ever failed to end in time.
struct UDPTransport::Worker {
  explicit Worker(asio::io_context& loop) : server_socket(loop) {}

  asio::ip::udp::socket server_socket;
  ReadinessWaiter waiter;
  std::atomic<bool> stop{false};
  // datagrams posted to the loop and not yet in the queue
  std::shared_ptr<std::atomic<std::size_t>> waiting = std::make_shared<std::atomic<std::size_t>>(0);
  // dropped and not yet reported; written by the worker, and by close once it has ended
  std::size_t dropped = 0;
  std::chrono::steady_clock::time_point reported{};
  void report_dropped(bool now);
  std::promise<void> ended;
  std::thread thread;
};

void UDPTransport::Worker::report_dropped(bool now) {
  const auto time = std::chrono::steady_clock::now();
  if (dropped == 0 || (!now && time - reported < std::chrono::seconds(1)))
    return;
  logger.error("UDPTransport::_receive_worker: 接收队列已满，丢弃" + std::to_string(dropped) +
               "条数据报");
  dropped = 0;
  reported = time;
}

UDPTransport::UDPTransport(DiscoveryServiceInfo local_service_, asio::io_context& loop)
    : TransportAbstract(std::move(local_service_)),
      _loop(loop),
      _queue(std::make_shared<Queue>(loop, QUEUE_CAPACITY)),
      _worker(std::make_shared<Worker>(loop)),
      _client_socket(loop) {
  auto& server = _worker->server_socket;
  server.open(asio::ip::udp::v4());
  server.set_option(asio::socket_base::broadcast(true));
  server.set_option(asio::socket_base::reuse_address(true));
  server.bind({asio::ip::address_v4::any(), static_cast<std::uint16_t>(local_service.port())});
  // Room for the answers of many terminals at once while the worker catches up; the
  // platform may grant less.
  std::error_code ignored;
  server.set_option(asio::socket_base::receive_buffer_size(SOCKET_BUFFER), ignored);
  server.non_blocking(true);
  _client_socket.open(asio::ip::udp::v4());
  _client_socket.set_option(asio::socket_base::broadcast(true));
  _client_socket.set_option(asio::socket_base::reuse_address(true));

  // The worker reads the socket and posts each datagram to the loop; it touches neither
  // the queue nor the loop's state itself.
  _worker->thread = std::thread([worker = _worker, &loop = _loop, queue = _queue] {
    std::vector<std::uint8_t> buffer(RECEIVE_BUFFER);
    while (!worker->stop) {
      const auto ready =
          worker->waiter.wait(static_cast<std::intptr_t>(worker->server_socket.native_handle()));
      if (ready == ReadinessWaiter::Result::woken) {
        continue;
      }
      if (ready == ReadinessWaiter::Result::failed) {
        break;
      }
      asio::ip::udp::endpoint from;
      std::error_code ec;
      const std::size_t size =
          worker->server_socket.receive_from(asio::buffer(buffer), from, 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        continue;
      }
      if (ec == asio::error::bad_descriptor) {
        break;
      }
      if (ec) {
        logger.info("UDPTransport::_receive_worker:", ec.category().name(), error_text(ec));
        continue;
      }
      if (*worker->waiting >= MAX_WAITING) {
        ++worker->dropped;
      } else {
        ++*worker->waiting;
        post_datagram(loop, queue,
                      Datagram{std::vector<std::uint8_t>(buffer.begin(),
                                                         buffer.begin() + static_cast<long>(size)),
                               from},
                      worker->waiting);
      }
      worker->report_dropped(false);
    }
    worker->ended.set_value();
  });
}

UDPTransport::~UDPTransport() {
  close();
}

void UDPTransport::post_datagram(asio::io_context& loop, const std::shared_ptr<Queue>& queue,
                                 Datagram datagram,
                                 std::shared_ptr<std::atomic<std::size_t>> waiting) {
  // A task on the loop puts the datagram into the queue, waiting there while the queue
  // is full; the worker never waits for it.
  asio::co_spawn(
      loop,
      [queue, datagram = std::move(datagram),
       waiting = std::move(waiting)]() mutable -> asio::awaitable<void> {
        co_await queue->async_send(asio::error_code{}, std::move(datagram), asio::use_awaitable);
        if (waiting)
          --*waiting;
      },
      asio::detached);
}

asio::awaitable<ReceivedFrame> UDPTransport::receive_message() {
  const Datagram datagram = co_await _queue->async_receive(asio::use_awaitable);
  logger.info("receive message: " + bytes_repr(datagram.bytes));
  ReceivedFrame frame = parse_frame(datagram.bytes, local_service.uuid());
  if (!frame.empty())
    frame.source_address = datagram.from.address().to_string();
  co_return frame;
}

std::vector<std::uint8_t> UDPTransport::_pack(std::span<const std::uint8_t> data,
                                              const DiscoveryServiceInfo& remote) const {
  if (data.size() > MAX_PAYLOAD) {
    throw std::length_error(
        "UDPTransport Version 01: Payload Too Big: data=" + std::to_string(data.size()) + " bytes");
  }
  return pack_frame(1, remote.uuid(), local_service.uuid(), data);
}

void UDPTransport::sendto(int, std::span<const std::uint8_t> data,
                          const DiscoveryServiceInfo& remote) {
  try {
    const auto frame = _pack(data, remote);
    if (remote.port() < 0 || remote.port() > 65535) {
      throw std::invalid_argument("port out of range: " + std::to_string(remote.port()));
    }
    const asio::ip::udp::endpoint to(asio::ip::make_address_v4(remote.ip()),
                                     static_cast<std::uint16_t>(remote.port()));
    std::lock_guard guard(_client_lock);
    _client_socket.send_to(asio::buffer(frame), to);
  } catch (const std::exception& e) {
    logger.info(e.what());
  }
}

void UDPTransport::close() {
  {
    std::lock_guard guard(_client_lock);
    if (_closed) {
      return;
    }
    _closed = true;
  }
  _worker->stop = true;
  {
    // the wake datagram: also tells other listeners on the segment that we leave
    std::lock_guard guard(_client_lock);
    std::error_code ec;
    _client_socket.send_to(
        asio::buffer(static_cast<const void*>(nullptr), 0),
        {asio::ip::address_v4::broadcast(), static_cast<std::uint16_t>(local_service.port())}, 0,
        ec);
    if (ec) {
      logger.error("UDPTransport::close: wake datagram not sent:", error_text(ec));
    }
  }
  // Whatever the platform does with a read on a socket closed by another thread, the
  // worker is woken through its own handle; the socket is closed once it has let go.
  _worker->waiter.wake();
  const bool ended =
      _worker->ended.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  std::error_code ec;
  if (ended) {
    _worker->thread.join();
    _worker->report_dropped(true);
    _worker->server_socket.close(ec);
  } else {
    logger.error("UDPTransport::close: the receive worker did not end within 5 s");
    _worker->thread.detach();
  }
  {
    std::lock_guard guard(_client_lock);
    _client_socket.close(ec);
  }
  post_datagram(_loop, _queue, Datagram{});
}
