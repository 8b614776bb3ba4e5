#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/service_message.h"

// How a simulated terminal answers on the command channel.
struct ChannelBehaviour {
  enum class Fault {
    none,
    silent,           // no answer at all
    not_json,         // a payload that is not JSON
    unknown_command,  // {"cmd": "hello", ...}
    numeric_code,     // "code": 0 instead of "0"
    no_reason,        // a result without "reason"
    payload_type_2,   // the frame's payload type is 2
    wrong_receiver,   // the frame names another receiver
  };
  struct Status {
    Json code;
    std::string reason;
  };
  std::map<std::string, Status> status{{"1", {"0", "HTTP OK"}}, {"2", {"0", "RabbitMQ OK"}}};
  Fault fault = Fault::none;
  int burst = 1;                  // answers per query
  std::set<std::string> ignored;  // query types left unanswered (the answer was lost)
};

std::optional<ChannelBehaviour::Fault> parse_fault(const std::string& name);

// One terminal's end of the command channel: UDP on its own address and port. Frames
// addressed to its identifier are printed ("command <id> <payload>"); each status query
// is answered with a result sent to port 8800 of the sender's address.
class CommandChannel {
 public:
  CommandChannel(asio::io_context& io, std::string uuid, std::string cmdb_id, const std::string& ip,
                 int port, const ChannelBehaviour& behaviour);

  // The terminal leaves the network (its socket closes) and comes back.
  void stop();
  void start();

 private:
  void receive();
  void on_frame(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from);
  std::string answer_payload(const std::string& type) const;

  asio::ip::udp::socket _socket;
  std::string _uuid;
  std::string _cmdb_id;
  const ChannelBehaviour& _behaviour;
  std::vector<std::uint8_t> _buffer;
  asio::ip::udp::endpoint _from;
  asio::ip::udp::endpoint _local;
};
