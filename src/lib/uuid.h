#pragma once

#include <string>

// A fresh time-based UUID (RFC 4122 version 1) in canonical form: 36 characters,
// lowercase hex in groups of 8-4-4-4-12. The node is a random 48-bit value with the
// multicast bit set, as RFC 4122 4.5 prescribes when no hardware address is used, so no
// network card's address leaves the workstation. Two calls in one process never give
// the same value, also when the clock stands still or steps back.
std::string make_uuid1();
