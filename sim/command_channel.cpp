#include "command_channel.h"

#include <iostream>

#include "lib/json_text.h"
#include "lib/udp_transport.h"

std::optional<ChannelBehaviour::Fault> parse_fault(const std::string& name) {
  using Fault = ChannelBehaviour::Fault;
  static const std::map<std::string, Fault> faults{
      {"silent", Fault::silent},
      {"not-json", Fault::not_json},
      {"unknown-command", Fault::unknown_command},
      {"numeric-code", Fault::numeric_code},
      {"no-reason", Fault::no_reason},
      {"payload-type-2", Fault::payload_type_2},
      {"wrong-receiver", Fault::wrong_receiver},
  };
  const auto it = faults.find(name);
  if (it == faults.end()) {
    return std::nullopt;
  }
  return it->second;
}

CommandChannel::CommandChannel(asio::io_context& io, std::string uuid, std::string cmdb_id,
                               const std::string& ip, int port, const ChannelBehaviour& behaviour)
    : _socket(io),
      _uuid(std::move(uuid)),
      _cmdb_id(std::move(cmdb_id)),
      _behaviour(behaviour),
      _buffer(RECEIVE_BUFFER),
      _local(asio::ip::make_address_v4(ip), static_cast<std::uint16_t>(port)) {
  start();
}

void CommandChannel::start() {
  if (_socket.is_open()) {
    return;
  }
  _socket.open(asio::ip::udp::v4());
  _socket.set_option(asio::socket_base::reuse_address(true));
  _socket.bind(_local);
  receive();
}

void CommandChannel::stop() {
  std::error_code ignored;
  _socket.close(ignored);
}

void CommandChannel::receive() {
  _socket.async_receive_from(asio::buffer(_buffer), _from,
                             [this](const std::error_code& ec, std::size_t size) {
                               if (ec == asio::error::operation_aborted || !_socket.is_open()) {
                                 return;
                               }
                               if (!ec) {
                                 on_frame(std::span(_buffer.data(), size), _from);
                               }
                               receive();
                             });
}

std::string CommandChannel::answer_payload(const std::string& type) const {
  using Fault = ChannelBehaviour::Fault;
  switch (_behaviour.fault) {
    case Fault::not_json:
      return "this is not JSON {";
    case Fault::unknown_command:
      return R"({"cmd": "hello", "cmd_version": 201708, "cmdbid": ")" + _cmdb_id +
             R"(", "args": {}})";
    default:
      break;
  }
  const auto it = _behaviour.status.find(type);
  ChannelBehaviour::Status status =
      it != _behaviour.status.end() ? it->second : ChannelBehaviour::Status{"1", "未知的查询类型"};
  Json args;
  args["response"] = "";
  args["code"] = _behaviour.fault == Fault::numeric_code ? Json(0) : status.code;
  if (_behaviour.fault != Fault::no_reason) {
    args["reason"] = status.reason;
  }
  Json message;
  message["cmd"] = "result";
  message["cmd_version"] = 201708;
  message["cmdbid"] = _cmdb_id;
  message["args"] = std::move(args);
  return json_text::dump(message);
}

void CommandChannel::on_frame(std::span<const std::uint8_t> datagram,
                              const asio::ip::udp::endpoint& from) {
  const ReceivedFrame frame = parse_frame(datagram, _uuid);
  if (frame.empty()) {
    return;
  }
  const std::string text(frame.payload.begin(), frame.payload.end());
  std::cout << "command " << _uuid << " " << text << std::endl;
  Json command;
  try {
    command = Json::parse(text);
  } catch (const Json::exception&) {
    return;
  }
  if (!command.is_object() || command.value("cmd", Json()) != "query_status" ||
      _behaviour.fault == ChannelBehaviour::Fault::silent) {
    return;
  }
  const Json type = command.contains("args") && command["args"].is_object()
                        ? command["args"].value("type", Json())
                        : Json();
  if (type.is_string() && _behaviour.ignored.count(type.get<std::string>()))
    return;
  const std::string payload = answer_payload(type.is_string() ? type.get<std::string>() : "");
  const std::string receiver = _behaviour.fault == ChannelBehaviour::Fault::wrong_receiver
                                   ? "ffffffffffffffff"
                                   : frame.sender;
  const auto answer = pack_frame(
      _behaviour.fault == ChannelBehaviour::Fault::payload_type_2 ? 2 : 1, receiver, _uuid,
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  // answers go to the workstation's command port, not back to the port they came from
  const asio::ip::udp::endpoint workstation(from.address(), 8800);
  for (int i = 0; i < _behaviour.burst; ++i) {
    std::error_code ec;
    _socket.send_to(asio::buffer(answer), workstation, 0, ec);
  }
}
