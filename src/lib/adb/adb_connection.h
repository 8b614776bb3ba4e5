#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "adb_packet.h"
#include "lib/operation_progress.h"

namespace adb {

// What a command printed, and whether it was cut off at the bound (exec_head).
struct CommandOutput {
  std::string text;
  bool cut = false;
};

// The terminal did not answer in time (connecting or any later wait).
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything else that ends an operation: refused, dropped, broken protocol, FAIL.
class AdbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection went away under the operation: the terminal closed or reset it.
class ConnectionLost : public AdbError {
 public:
  using AdbError::AdbError;
};

// A step that the terminal had begun to answer did not end within its bound (a push
// that stopped making progress, a command that did not end): the link or the terminal
// stalled under it.
class StepExpired : public AdbError {
 public:
  using AdbError::AdbError;
};

// The operation was stopped from outside (stop()).
class StoppedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One ADB connection to a terminal over TCP, without keys. Every wait for the network
// is bounded by the default time-out (a TimeoutError); a terminal that breaks the
// protocol ends the operation with an AdbError. A terminal that keeps talking without
// getting anywhere is bounded too: the handshake and each shell command must end within
// the default time-out, a push must make progress (a piece of the file taken) within
// it, and a shell command's output is capped at MAX_SHELL_OUTPUT; each ends with an
// AdbError that says what happened. One operation at a time, on the io_context's thread.
class AdbConnection {
 public:
  static constexpr std::size_t MAX_SHELL_OUTPUT = 16 * 1024 * 1024;

  // `max_payload`: the most data a packet may bring, as the handshake offers it (a
  // smaller one bounds what one connection holds at a time; a packet beyond it fails).
  AdbConnection(asio::io_context& io, std::string host, std::uint16_t port,
                std::chrono::milliseconds default_timeout, std::uint32_t max_payload = MAX_PAYLOAD);

  // TCP connect and the CNXN handshake. A terminal that asks for authorisation fails
  // at once: no key is offered.
  asio::awaitable<void> connect(std::chrono::milliseconds auth_timeout);
  // Runs one command line in the terminal's shell; its output as text.
  asio::awaitable<std::string> shell(const std::string& command);
  // The same for a command that may work silently for longer than the default time-out
  // (a large package's install): it must end within `limit` instead.
  asio::awaitable<std::string> shell(const std::string& command, std::chrono::milliseconds limit);
  // Runs one command without a terminal in between (adb exec-out): its output byte for
  // byte (a shell's terminal may turn "\n" into "\r\n"), at most `max_output` bytes.
  asio::awaitable<std::string> exec(const std::string& command,
                                    std::size_t max_output = MAX_SHELL_OUTPUT);
  // As exec, but output beyond `max_output` bytes ends the command instead of failing:
  // its first `max_output` bytes, said to be cut.
  asio::awaitable<CommandOutput> exec_head(const std::string& command, std::size_t max_output);
  // The same through the shell (every Android's adbd has it; exec came with Android 5).
  asio::awaitable<CommandOutput> shell_head(const std::string& command, std::size_t max_output);
  // Runs a command that ends the terminal's side of the connection (a reboot): done
  // once the terminal has taken the request, whether it then answers, drops the
  // connection or falls silent; what it answered while the connection stood ("" when
  // it went first). A terminal that cannot be reached, refuses the command or fails
  // before the request is sent fails as usual.
  asio::awaitable<std::string> shell_ending_connection(const std::string& command);
  // Copies a local file to `remote` with the sync protocol. `progress` (if any) hears
  // the bytes handed to the terminal, of the file's size.
  asio::awaitable<void> push(const std::filesystem::path& local, const std::string& remote,
                             std::uint32_t mode = 0644, TransferProgress progress = {});
  void close();
  // Ends the running operation at its wait with a StoppedError, and every later one.
  // On the loop's thread (post it there from others).
  void stop();

  // Each wait's bound, as made.
  std::chrono::milliseconds default_timeout() const { return _timeout; }
  // The largest data per packet that the handshake agreed on.
  std::uint32_t max_payload() const { return _max_payload; }

 private:
  struct Stream {
    std::uint32_t local = 0;
    std::uint32_t remote = 0;
  };

  using Clock = std::chrono::steady_clock;
  // The next wait: the default time-out, or what is left of the running step's deadline
  // (true) when that is shorter. Throws once the deadline has passed.
  std::pair<std::chrono::milliseconds, bool> next_wait() const;
  // A step's deadline has passed: its own failure when the terminal kept talking, the
  // time-out when it said nothing (as any single wait).
  [[noreturn]] void step_expired() const;
  // A wait ran out: the step's deadline when that bounded it, else the time-out `what`.
  [[noreturn]] void wait_expired(bool step_deadline, const char* what) const;
  // A step that must end within `limit` (the default time-out: each wait within it too;
  // a longer one: its waits may last as long as it has left).
  void start_step(std::string failure, std::optional<std::chrono::milliseconds> limit = {});
  // Throws StoppedError once stop() has been called.
  void check_stopped() const;
  void step_progressed();
  // Opens `destination` and reads its output up to the terminal's close, bounded by the
  // default time-out as a whole and by `max_output` bytes (beyond them: a failure, or with
  // `cut`, the end of the command).
  asio::awaitable<CommandOutput> run_command(const std::string& destination, std::size_t max_output,
                                             bool cut,
                                             std::optional<std::chrono::milliseconds> limit = {});
  asio::awaitable<Packet> read_packet();
  asio::awaitable<Packet> read_stream_packet();
  asio::awaitable<void> write_packet(const Packet& packet);
  asio::awaitable<void> write_data(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                                   std::span<const std::uint8_t> data);
  asio::awaitable<Stream> open_stream(const std::string& destination);
  asio::awaitable<void> write_stream(const Stream& stream, std::span<const std::uint8_t> bytes);
  asio::awaitable<void> close_stream(const Stream& stream);
  void expect_stream(const Packet& packet, const Stream& stream) const;

  std::string _host;
  std::uint16_t _port;
  std::chrono::milliseconds _timeout;
  asio::ip::tcp::socket _socket;
  asio::steady_timer _watchdog;
  PacketInput _input;
  std::uint32_t _next_local_id = 1;
  std::uint32_t _max_payload = MAX_PAYLOAD_LEGACY;
  std::uint32_t _offered_payload;
  // The running step's deadline and what its passing means; none before the first step
  // (every wait after it belongs to a step, which sets its own).
  std::optional<Clock::time_point> _deadline;
  std::string _deadline_failure;
  bool _patient_step = false;   // the step's waits are bounded by its deadline alone
  bool _step_heard = false;     // the terminal sent something during the step
  std::size_t _opens_sent = 0;  // stream requests the terminal has been sent
  bool _stopped = false;
};

}  // namespace adb
