#pragma once

// A shell command line run through /bin/sh, as a technician would type it.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

// Its exit status (-1 when it did not exit) and its standard output.
inline std::pair<int, std::string> run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr)
    out += buffer;
  const int status = pipe == nullptr ? -1 : pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
