#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

// The lines of standard input, each handed to `handle` on the loop's thread. A thread of
// its own reads them with the C++ library's blocking read, which every system has, until
// the input ends or fails (a terminal-sim started in the background of a shell gets a
// failed read rather than being stopped by it). Once this object is gone no line reaches
// `handle`; the reading thread ends with the input or the process.
class CommandLines {
 public:
  CommandLines(asio::io_context& io, std::function<void(const std::string&)> handle);
  ~CommandLines();
  CommandLines(const CommandLines&) = delete;
  CommandLines& operator=(const CommandLines&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> _shared;
};
