#pragma once

#include <asio/ip/udp.hpp>

// Lets other programs bind the same UDP port (mDNS on 5353 beside avahi, Bonjour or
// another browser). SO_REUSEPORT where the platform has it; Windows shares with
// SO_REUSEADDR alone.
void allow_port_sharing(asio::ip::udp::socket& socket);
