#pragma once

#include <asio/experimental/channel.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "frame.h"
#include "transport_abstract.h"

// The UDP command channel of the workstation: receives on port 8800 (server socket,
// all addresses), sends from a socket of its own, and hands received datagrams through
// a queue of 100 on the network loop. The receive worker never waits for the loop: a
// datagram that finds the queue full waits in a task on the loop. Up to MAX_WAITING
// datagrams wait so; beyond that (a host spraying the port) datagrams are dropped and
// counted, and the count is logged at most once a second.
class UDPTransport : public TransportAbstract {
 public:
  static constexpr std::size_t QUEUE_CAPACITY = 100;
  static constexpr int SOCKET_BUFFER = 4 * 1024 * 1024;
  static constexpr std::size_t MAX_WAITING = 10000;

  // Binds the local identity's port and starts the receive worker. `loop` is the
  // network loop, run later on the server thread.
  UDPTransport(DiscoveryServiceInfo local_service, asio::io_context& loop);
  ~UDPTransport() override;

  void sendto(int payload_type, std::span<const std::uint8_t> data,
              const DiscoveryServiceInfo& remote) override;
  asio::awaitable<ReceivedFrame> receive_message() override;
  // Stop flag, wake datagram (broadcast to the local port), wake the worker and wait
  // for it (5 s at most), close both sockets, post the end marker. Once.
  void close() override;

  // Throws std::length_error "UDPTransport Version 01: Payload Too Big: data=N bytes".
  std::vector<std::uint8_t> _pack(std::span<const std::uint8_t> data,
                                  const DiscoveryServiceInfo& remote) const;

 private:
  struct Datagram {
    std::vector<std::uint8_t> bytes;
    asio::ip::udp::endpoint from;
  };
  using Queue = asio::experimental::channel<void(asio::error_code, Datagram)>;
  struct Worker;

  static void post_datagram(asio::io_context& loop, const std::shared_ptr<Queue>& queue,
                            Datagram datagram,
                            std::shared_ptr<std::atomic<std::size_t>> waiting = nullptr);

  asio::io_context& _loop;
  std::shared_ptr<Queue> _queue;
  std::shared_ptr<Worker> _worker;  // shared with the worker thread
  std::mutex _client_lock;          // the loop sends, the main thread wakes and closes
  asio::ip::udp::socket _client_socket;
  bool _closed = false;
};
