#pragma once

#include <cstdint>
#include <functional>
#include <string>

// How far a transfer has got: bytes done so far and bytes in all (0 while not known).
// Called on the transfer's thread, often: keep it short.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Where a long device operation stands, for whoever shows it to the user.
struct OperationProgress {
  // wait_return: a rebooted terminal is awaited; check: its HOME launcher is checked
  enum class Step { download, push, install, launcher, wait_return, check };
  Step step = Step::download;
  std::string name;         // the app (download) or package file (push, install)
  std::uint64_t done = 0;   // download and push: bytes so far
  std::uint64_t total = 0;  // download and push: bytes in all (0: not known)
};

// Called on the operation's thread at each step and as transfers go on.
using ProgressCallback = std::function<void(const OperationProgress&)>;
