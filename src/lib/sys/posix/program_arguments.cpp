#include "program_arguments.h"

// Linux and macOS pass the bytes as given, UTF-8 in their locales.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
