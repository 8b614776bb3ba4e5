#include "socket_sharing.h"

#include <sys/socket.h>

void allow_port_sharing(asio::ip::udp::socket& socket) {
  socket.set_option(asio::socket_base::reuse_address(true));
  socket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
}
