#include "command_lines.h"

#include <asio/post.hpp>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

struct CommandLines::Shared {
  std::mutex lock;
  asio::io_context* io;  // null once the owner is gone
  std::function<void(const std::string&)> handle;
};

CommandLines::CommandLines(asio::io_context& io, std::function<void(const std::string&)> handle)
    : _shared(std::make_shared<Shared>()) {
  _shared->io = &io;
  _shared->handle = std::move(handle);
#ifdef SIGTTIN
  std::signal(SIGTTIN, SIG_IGN);
#endif
  // The thread cannot be woken from its read: it is left to end with the input or the
  // process, holding only the shared part.
  std::thread([shared = _shared] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard guard(shared->lock);
      if (shared->io == nullptr)
        return;
      asio::post(*shared->io, [shared, line] {
        std::function<void(const std::string&)> handle;
        {
          std::lock_guard guard(shared->lock);
          if (shared->io == nullptr)
            return;
          handle = shared->handle;
        }
        handle(line);
      });
    }
  }).detach();
}

CommandLines::~CommandLines() {
  std::lock_guard guard(_shared->lock);
  _shared->io = nullptr;
}
