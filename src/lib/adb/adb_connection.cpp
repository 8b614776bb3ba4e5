#include "adb/adb_connection.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <fstream>

#include "error_text.h"
#include "utf8_path.h"

namespace adb {

// GCC 12 destroys a temporary that is an argument of a co_await'ed call twice, so every
// such argument here is a named object.
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t SYNC_DATA_MAX = 64 * 1024;
constexpr std::size_t SYNC_HEADER_SIZE = 8;

std::vector<std::uint8_t> text_bytes(const std::string& text, bool nul) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  if (nul)
    out.push_back(0);
  return out;
}

// A sync request's id and its 32-bit little-endian value, at `out`.
void put_sync(std::uint8_t* out, const char id[4], std::uint32_t value) {
  std::copy_n(id, 4, out);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append_sync(std::vector<std::uint8_t>& out, const char id[4], std::uint32_t value) {
  out.resize(out.size() + SYNC_HEADER_SIZE);
  put_sync(out.data() + out.size() - SYNC_HEADER_SIZE, id, value);
}

// Arms a timer that cancels the socket's operations when the wait takes too long; the
// operation itself never throws (as_tuple), so a failure and a time-out stay apart.
class Deadline {
 public:
  Deadline(asio::steady_timer& timer, asio::ip::tcp::socket& socket,
           std::chrono::milliseconds timeout)
      : _timer(timer), _expired(std::make_shared<bool>(false)) {
    _timer.expires_after(timeout);
    _timer.async_wait([expired = _expired, &socket](const std::error_code& ec) {
      if (!ec) {
        *expired = true;
        std::error_code ignored;
        socket.cancel(ignored);
      }
    });
  }
  ~Deadline() { _timer.cancel(); }
  bool expired() const { return *_expired; }

 private:
  asio::steady_timer& _timer;
  std::shared_ptr<bool> _expired;
};

// Room in `text` for `more` bytes of a command's output. A long output (a screenshot, a
// log) grows in steps of at least OUTPUT_STEP: memory reserved and not yet written costs
// no page, while every step of doubling copies what came so far into new pages.
constexpr std::size_t OUTPUT_STEP = 4 * 1024 * 1024;
void reserve_output(std::string& text, std::size_t more, std::size_t max_output) {
  const std::size_t needed = text.size() + more;
  if (needed <= text.capacity() || needed <= OUTPUT_STEP / 64)
    return;
  text.reserve(std::min(max_output, std::max({needed, 2 * text.capacity(), OUTPUT_STEP})));
}

// "20" or "0.3": a time-out in seconds for a message.
std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace

std::pair<std::chrono::milliseconds, bool> AdbConnection::next_wait() const {
  if (!_deadline)
    return {_timeout, false};
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*_deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero())
    step_expired();
  if (left < _timeout || _patient_step)
    return {left, true};
  return {_timeout, false};
}

void AdbConnection::step_expired() const {
  if (_step_heard)
    throw StepExpired(_deadline_failure);
  throw TimeoutError("the terminal did not answer in time");
}

void AdbConnection::wait_expired(bool step_deadline, const char* what) const {
  if (step_deadline)
    step_expired();
  throw TimeoutError(what);
}

void AdbConnection::start_step(std::string failure,
                               std::optional<std::chrono::milliseconds> limit) {
  _patient_step = limit && *limit > _timeout;
  _deadline = Clock::now() + (_patient_step ? *limit : _timeout);
  _deadline_failure = std::move(failure);
  _step_heard = false;
}

void AdbConnection::step_progressed() {
  if (_deadline)
    _deadline = Clock::now() + _timeout;
}

AdbConnection::AdbConnection(asio::io_context& io, std::string host, std::uint16_t port,
                             std::chrono::milliseconds default_timeout, std::uint32_t max_payload)
    : _host(std::move(host)),
      _port(port),
      _timeout(default_timeout),
      _socket(io),
      _watchdog(io),
      _offered_payload(std::clamp(max_payload, std::uint32_t{256}, MAX_PAYLOAD)) {}

void AdbConnection::stop() {
  _stopped = true;
  std::error_code ignored;
  _watchdog.cancel();
  _socket.cancel(ignored);
}

void AdbConnection::check_stopped() const {
  if (_stopped)
    throw StoppedError("操作已停止");
}

asio::awaitable<void> AdbConnection::connect(std::chrono::milliseconds auth_timeout) {
  check_stopped();
  std::error_code ec;
  const auto address = asio::ip::make_address(_host, ec);
  if (ec) {
    throw AdbError("invalid address " + _host);
  }
  {
    Deadline deadline(_watchdog, _socket, _timeout);
    auto [error] = co_await _socket.async_connect({address, _port}, use_tuple);
    check_stopped();
    if (deadline.expired())
      throw TimeoutError("timed out connecting to " + _host);
    if (error)
      throw AdbError(error_text(error));
  }
  _socket.set_option(asio::ip::tcp::no_delay(true));
  start_step("终端在" + seconds_text(_timeout) + "秒内没有完成ADB握手");
  const Packet cnxn{A_CNXN, VERSION_SKIP_CHECKSUM, _offered_payload, text_bytes("host::", true)};
  co_await write_packet(cnxn);
  const Packet answer = co_await read_packet();
  if (answer.command == A_AUTH) {
    (void)auth_timeout;  // with no key to offer there is nothing to wait for
    throw AdbError("设备要求ADB授权（本机未提供密钥）");
  }
  if (answer.command != A_CNXN) {
    throw AdbError("unexpected " + command_name(answer.command) + " instead of CNXN");
  }
  const std::uint32_t peer_version = answer.arg0;
  _max_payload = std::min(std::max(answer.arg1, std::uint32_t{256}), _offered_payload);
  _input.reader().set_max_payload(_max_payload);
  _input.reader().set_check_required(peer_version < VERSION_SKIP_CHECKSUM);
}

asio::awaitable<Packet> AdbConnection::read_packet() {
  for (;;) {
    auto packet = _input.next();
    if (_input.reader().failed())
      throw AdbError("protocol error: " + _input.reader().error());
    if (packet)
      co_return std::move(*packet);
    const auto space = _input.space();
    const auto [wait, step_deadline] = next_wait();
    Deadline deadline(_watchdog, _socket, wait);
    auto [error, size] =
        co_await _socket.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
    check_stopped();
    if (deadline.expired())
      wait_expired(step_deadline, "the terminal did not answer in time");
    if (error == asio::error::eof)
      throw ConnectionLost("the terminal closed the connection");
    if (error)
      throw ConnectionLost(error_text(error));
    _input.received(size);
    _step_heard = _step_heard || size > 0;
  }
}

asio::awaitable<void> AdbConnection::write_packet(const Packet& packet) {
  const std::span<const std::uint8_t> data = packet.data;
  co_await write_data(packet.command, packet.arg0, packet.arg1, data);
}

asio::awaitable<void> AdbConnection::write_data(std::uint32_t command, std::uint32_t arg0,
                                                std::uint32_t arg1,
                                                std::span<const std::uint8_t> data) {
  check_stopped();
  // the data goes out from where it lies, behind its header
  const auto header = encode_header(command, arg0, arg1, data, true);
  const std::array<asio::const_buffer, 2> wire{asio::buffer(header),
                                               asio::buffer(data.data(), data.size())};
  const auto [wait, step_deadline] = next_wait();
  Deadline deadline(_watchdog, _socket, wait);
  auto [error, size] = co_await asio::async_write(_socket, wire, use_tuple);
  (void)size;
  check_stopped();
  if (deadline.expired())
    wait_expired(step_deadline, "the terminal did not take data in time");
  if (error)
    throw ConnectionLost(error_text(error));
}

void AdbConnection::expect_stream(const Packet& packet, const Stream& stream) const {
  if (packet.arg1 != stream.local || (stream.remote != 0 && packet.arg0 != stream.remote)) {
    throw AdbError("protocol error: " + command_name(packet.command) +
                   " for a stream that is not open");
  }
}

// The next packet for the open stream. A terminal answers our CLSE with one of its own
// (and adbd closes a sync stream after QUIT by itself), so packets for a stream that is
// already closed can still arrive: they are dropped.
asio::awaitable<Packet> AdbConnection::read_stream_packet() {
  for (;;) {
    Packet packet = co_await read_packet();
    const bool stale =
        packet.arg1 != 0 && packet.arg1 + 1 < _next_local_id &&
        (packet.command == A_CLSE || packet.command == A_OKAY || packet.command == A_WRTE);
    if (!stale)
      co_return packet;
  }
}

asio::awaitable<AdbConnection::Stream> AdbConnection::open_stream(const std::string& destination) {
  Stream stream{_next_local_id++, 0};
  const Packet open{A_OPEN, stream.local, 0, text_bytes(destination, true)};
  co_await write_packet(open);
  ++_opens_sent;
  const Packet answer = co_await read_stream_packet();
  if (answer.command == A_CLSE && answer.arg1 == stream.local) {
    throw AdbError("the terminal refused " + destination.substr(0, destination.find(':') + 1));
  }
  if (answer.command != A_OKAY) {
    throw AdbError("protocol error: " + command_name(answer.command) + " instead of OKAY");
  }
  expect_stream(answer, stream);
  stream.remote = answer.arg0;
  co_return stream;
}

asio::awaitable<void> AdbConnection::write_stream(const Stream& stream,
                                                  std::span<const std::uint8_t> bytes) {
  // one WRTE in flight: each waits for the terminal's OKAY
  while (!bytes.empty()) {
    const auto n = std::min<std::size_t>(bytes.size(), _max_payload);
    const auto chunk = bytes.first(n);
    co_await write_data(A_WRTE, stream.local, stream.remote, chunk);
    bytes = bytes.subspan(n);
    const Packet answer = co_await read_stream_packet();
    if (answer.command == A_CLSE)
      throw AdbError("the terminal closed the stream");
    if (answer.command != A_OKAY) {
      throw AdbError("protocol error: " + command_name(answer.command) + " instead of OKAY");
    }
    expect_stream(answer, stream);
    step_progressed();  // a piece taken
  }
}

asio::awaitable<void> AdbConnection::close_stream(const Stream& stream) {
  const Packet clse{A_CLSE, stream.local, stream.remote, {}};
  co_await write_packet(clse);
}

asio::awaitable<std::string> AdbConnection::shell(const std::string& command) {
  const std::string destination = "shell:" + command;
  auto output = co_await run_command(destination, MAX_SHELL_OUTPUT, false);
  co_return std::move(output.text);
}

asio::awaitable<std::string> AdbConnection::shell(const std::string& command,
                                                  std::chrono::milliseconds limit) {
  const std::string destination = "shell:" + command;
  auto output = co_await run_command(destination, MAX_SHELL_OUTPUT, false, limit);
  co_return std::move(output.text);
}

asio::awaitable<std::string> AdbConnection::exec(const std::string& command,
                                                 std::size_t max_output) {
  const std::string destination = "exec:" + command;
  auto output = co_await run_command(destination, max_output, false);
  co_return std::move(output.text);
}

asio::awaitable<CommandOutput> AdbConnection::exec_head(const std::string& command,
                                                        std::size_t max_output) {
  const std::string destination = "exec:" + command;
  co_return co_await run_command(destination, max_output, true);
}

asio::awaitable<CommandOutput> AdbConnection::shell_head(const std::string& command,
                                                         std::size_t max_output) {
  const std::string destination = "shell:" + command;
  co_return co_await run_command(destination, max_output, true);
}

asio::awaitable<CommandOutput> AdbConnection::run_command(
    const std::string& destination, std::size_t max_output, bool cut,
    std::optional<std::chrono::milliseconds> limit) {
  // the command itself is not named: it may carry a pass code
  start_step(
      "终端命令在" + seconds_text(std::max(limit.value_or(_timeout), _timeout)) + "秒内没有结束",
      limit);
  const Stream stream = co_await open_stream(destination);
  CommandOutput output;
  for (;;) {
    Packet packet = co_await read_stream_packet();
    expect_stream(packet, stream);
    if (packet.command == A_WRTE) {
      if (output.text.size() + packet.data.size() > max_output) {
        if (!cut) {
          throw AdbError("终端命令的输出超过" + std::to_string(max_output >> 20) + " MiB，已中止");
        }
        // the head is kept and the command ended: what it still sends is dropped as the
        // packets of a closed stream
        const auto head = std::span(packet.data).first(max_output - output.text.size());
        append_bytes(output.text, head);
        output.cut = true;
        co_await close_stream(stream);
        co_return output;
      }
      // the terminal may send its next piece while this one is copied
      const Packet okay{A_OKAY, stream.local, stream.remote, {}};
      co_await write_packet(okay);
      reserve_output(output.text, packet.data.size(), max_output);
      append_bytes(output.text, packet.data);
      _input.reader().recycle(std::move(packet.data));
    } else if (packet.command == A_CLSE) {
      co_await close_stream(stream);
      co_return output;
    } else if (packet.command != A_OKAY) {
      throw AdbError("protocol error: " + command_name(packet.command) + " in a shell stream");
    }
  }
}

asio::awaitable<std::string> AdbConnection::shell_ending_connection(const std::string& command) {
  const std::size_t sent_before = _opens_sent;
  std::exception_ptr gone;
  try {
    co_return co_await shell(command);
  } catch (const ConnectionLost&) {
    gone = std::current_exception();
  } catch (const TimeoutError&) {
    gone = std::current_exception();
  }
  // gone before the request was written: the terminal was never told
  if (gone && _opens_sent == sent_before)
    std::rethrow_exception(gone);
  co_return std::string();
}

asio::awaitable<void> AdbConnection::push(const std::filesystem::path& local,
                                          const std::string& remote, std::uint32_t mode,
                                          TransferProgress progress) {
  std::ifstream file(local, std::ios::binary);
  if (!file)
    throw AdbError("cannot read " + path_utf8(local));
  std::uint64_t total = 0;
  if (progress) {
    std::error_code unknown;
    total = std::filesystem::file_size(local, unknown);
    if (unknown)
      total = 0;
  }
  std::uint64_t sent = 0;
  start_step("推送文件时终端在" + seconds_text(_timeout) + "秒内没有进展");
  const std::string destination = "sync:";
  const Stream stream = co_await open_stream(destination);
  std::vector<std::uint8_t> request;
  const std::string target = remote + "," + std::to_string(mode);
  append_sync(request, "SEND", static_cast<std::uint32_t>(target.size()));
  request.insert(request.end(), target.begin(), target.end());
  co_await write_stream(stream, request);
  // each piece is read from the file behind room for its DATA header and goes out from
  // there: one buffer for the whole file
  std::vector<std::uint8_t> data(SYNC_HEADER_SIZE + SYNC_DATA_MAX);
  for (;;) {
    file.read(reinterpret_cast<char*>(data.data() + SYNC_HEADER_SIZE),
              static_cast<std::streamsize>(SYNC_DATA_MAX));
    const auto n = static_cast<std::size_t>(file.gcount());
    if (n == 0)
      break;
    put_sync(data.data(), "DATA", static_cast<std::uint32_t>(n));
    const auto piece = std::span<const std::uint8_t>(data).first(SYNC_HEADER_SIZE + n);
    co_await write_stream(stream, piece);
    sent += n;
    if (progress)
      progress(sent, std::max(total, sent));
  }
  if (file.bad())
    throw AdbError("cannot read " + path_utf8(local));
  std::vector<std::uint8_t> done;
  const auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  append_sync(done, "DONE", static_cast<std::uint32_t>(mtime));
  co_await write_stream(stream, done);
  // the answer: "OKAY" + 0, or "FAIL" + length + message, possibly over several WRTEs
  std::vector<std::uint8_t> reply;
  for (;;) {
    const Packet packet = co_await read_stream_packet();
    expect_stream(packet, stream);
    if (packet.command == A_CLSE)
      throw AdbError("the terminal closed the sync stream");
    if (packet.command != A_WRTE)
      continue;
    reply.insert(reply.end(), packet.data.begin(), packet.data.end());
    const Packet okay{A_OKAY, stream.local, stream.remote, {}};
    co_await write_packet(okay);
    if (reply.size() < 8)
      continue;
    const std::string id(reply.begin(), reply.begin() + 4);
    const std::uint32_t length =
        reply[4] | (reply[5] << 8) | (reply[6] << 16) | (std::uint32_t{reply[7]} << 24);
    if (id == "OKAY")
      break;
    if (id != "FAIL")
      throw AdbError("protocol error: sync answer " + id);
    if (length > 64 * 1024)
      throw AdbError("protocol error: sync failure text too long");
    if (reply.size() < 8 + length)
      continue;
    throw AdbError(std::string(reply.begin() + 8, reply.begin() + 8 + length));
  }
  std::vector<std::uint8_t> quit;
  append_sync(quit, "QUIT", 0);
  co_await write_stream(stream, quit);
  co_await close_stream(stream);
}

void AdbConnection::close() {
  std::error_code ignored;
  _watchdog.cancel();
  _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  _socket.close(ignored);
}

}  // namespace adb
