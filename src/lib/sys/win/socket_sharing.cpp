#include "socket_sharing.h"

void allow_port_sharing(asio::ip::udp::socket& socket) {
  socket.set_option(asio::socket_base::reuse_address(true));
}
