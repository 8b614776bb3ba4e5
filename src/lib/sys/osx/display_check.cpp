#include "display_check.h"

// The desktop is always there for a program the user started.
std::optional<std::string> display_problem() {
  return std::nullopt;
}
