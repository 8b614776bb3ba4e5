#pragma once

#include <optional>
#include <string>

// Whether the windowing system that the interface will use can be reached, asked before
// the interface is built: Qt ends the process when it cannot open its display. Nothing
// when it can (or the platform needs no display, as the offscreen one); otherwise the
// reason, for the user.
std::optional<std::string> display_problem();
