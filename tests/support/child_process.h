#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A program run by a test, with its standard input and output as pipes (standard error
// is the test's own). Ended with SIGTERM, then SIGKILL, when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    _pid = fork();
    if (_pid < 0) {
      throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    _stdin = in[1];
    _stdout = out[0];
  }
  ~ChildProcess() {
    if (_pid > 0 && !_status) {
      kill(_pid, SIGTERM);
      if (!wait_exit(std::chrono::seconds(5))) {
        kill(_pid, SIGKILL);
        wait_exit(std::chrono::seconds(5));
      }
    }
    if (_stdin >= 0)
      close(_stdin);
    if (_stdout >= 0)
      close(_stdout);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to child failed");
    }
  }

  // The next line of output, or nullopt at the end of the output or the time-out.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto nl = _buffer.find('\n'); nl != std::string::npos) {
        std::string line = _buffer.substr(0, nl);
        _buffer.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd p{_stdout, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(_stdout, chunk, sizeof chunk);
      if (n <= 0)
        return std::nullopt;
      _buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> read_until(
      const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
      if (!line || line->rfind(prefix, 0) == 0)
        return line;
    }
  }

  void signal(int sig) { kill(_pid, sig); }

  // The exit status once it has ended, or nullopt after the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!_status) {
      int status = 0;
      const pid_t done = waitpid(_pid, &status, WNOHANG);
      if (done == _pid) {
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      usleep(10000);
    }
    return _status;
  }

 private:
  pid_t _pid = -1;
  int _stdin = -1;
  int _stdout = -1;
  std::string _buffer;
  std::optional<int> _status;
};
