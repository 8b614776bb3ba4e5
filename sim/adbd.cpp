/*
 * Plays the device end of ADB over TCP. An accept loop hands each connection to a session
 * coroutine, which shakes hands, then reads one packet at a time and deals with it before reading
 * the next. A stream has its own output queue and sends one WRTE per OKAY from the host. Services
 * act on an AndroidState shared by the terminal's sessions, so files, root and packages outlive a
 * connection. A failed read or write is thrown and ends that session alone. The coroutines own the
 * sessions; the listener holds weak pointers, enough to sever or freeze them.
 */
#include "adbd.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>
#include <map>
#include <optional>

#include "lib/adb/adb_packet.h"
#include "lib/error_text.h"

using namespace adb;

namespace {

// Awaited operations return their error code as the first tuple element instead of throwing, so
// the caller can test for a closed socket itself.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::uint32_t DEVICE_MAX_PAYLOAD = 256 * 1024;

// Reads four bytes, low byte first: 00 04 00 00 gives 1024. The caller makes sure that at + 3 lies
// inside the string. The casts to uint8_t stop a negative char from spreading its sign over the
// higher bytes.
std::uint32_t u32(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
         (static_cast<std::uint8_t>(s[at + 2]) << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 3])} << 24);
}

// Builds the eight bytes that open a sync message: the id, copied without its terminating zero,
// and a number, low byte first. For DATA and FAIL the number is the length of what follows.
std::string sync_header(const char id[4], std::uint32_t value) {
  std::string out(id, 4);
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(value >> (8 * i));
  return out;
}

}  // namespace

// One host connection. Every packet is read in one place; what the device sends on a
// stream waits in that stream's queue until the host's OKAY for the previous WRTE.
class AdbdSession : public std::enable_shared_from_this<AdbdSession> {
 public:
  AdbdSession(asio::ip::tcp::socket socket, std::shared_ptr<AndroidState> state,
              std::string product, const AdbBehaviour& behaviour)
      : _socket(std::move(socket)),
        _state(std::move(state)),
        _product(std::move(product)),
        _drop_after(behaviour.drop_after),
        _refused(behaviour.refused),
        _shell_delay(behaviour.shell_delay),
        _padded_output(behaviour.padded_output) {}

  // The terminal is switched off: the connection ends at once.
  void sever() {
    // Closing makes a pending read or write complete with an error, which ends run(). A coroutine
    // asleep on a timer isn't woken by it, so those waits test is_open() afterwards.
    std::error_code ignored;
    _socket.close(ignored);
  }
  // The terminal's cable is pulled: the connection stays open and nothing more is
  // answered.
  void freeze() { _frozen = true; }

  asio::awaitable<void> run() {
    try {
      _socket.set_option(asio::ip::tcp::no_delay(true));
      const Packet cnxn = co_await read();
      if (cnxn.command != A_CNXN)
        co_return;
      // The smaller of both sides' limits bounds each WRTE: a host offering 1 MiB gets 256 KiB. An
      // offer of 0 is replaced by the legacy size, as queue() would never advance in steps of 0.
      _max_payload = std::min(cnxn.arg1 ? cnxn.arg1 : MAX_PAYLOAD_LEGACY, DEVICE_MAX_PAYLOAD);
      if (!_state->debugging_allowed && !co_await authorize())
        co_return;
      const std::string banner = "device::ro.product.name=" + _product +
                                 ";ro.product.model=" + _product +
                                 ";ro.product.device=" + _product + ";features=";
      const Packet answer{A_CNXN, VERSION_MIN, DEVICE_MAX_PAYLOAD, {banner.begin(), banner.end()}};
      co_await write(answer);
      // From here on the reader is held to the size just announced to the host, no longer to the
      // limit _input was built with.
      _input.reader().set_max_payload(DEVICE_MAX_PAYLOAD);
      for (;;) {
        Packet packet = co_await read();
        if (!co_await handle(packet))
          co_return;
        _input.reader().recycle(std::move(packet.data));
      }
    } catch (const std::exception&) {
      // the host went away or broke the protocol: this connection ends
    }
  }

 private:
  // The device's side of one stream. flush() sends a payload and sets waiting_okay; the host's
  // OKAY clears it. close_after and endless take effect only when `out` is empty, so queued output
  // goes out before the CLSE.
  struct Stream {
    std::uint32_t remote = 0;
    bool sync = false;
    std::string sync_in;                   // sync requests not yet complete
    std::optional<std::string> send_path;  // the file being received
    std::string send_data;
    std::deque<std::string> out;  // payloads waiting for the host's OKAY
    bool waiting_okay = false;
    bool close_after = false;
    bool endless = false;  // once `out` is empty, more of the same without end
  };

  // Android's authorisation, as a terminal whose user has not yet allowed this host: a
  // token to sign; the signature refused with a new token; then the host's public key,
  // held (the host lists the terminal "unauthorized") until USB debugging is allowed.
  // Whether the connection goes on.
  asio::awaitable<bool> authorize() {
    constexpr std::uint32_t TOKEN = 1, SIGNATURE = 2, PUBLIC_KEY = 3;
    const Packet token{A_AUTH, TOKEN, 0, std::vector<std::uint8_t>(20, 0x5a)};
    co_await write(token);
    for (;;) {
      const Packet packet = co_await read();
      if (packet.command != A_AUTH)
        co_return false;
      if (packet.arg0 == SIGNATURE) {
        co_await write(token);
      } else if (packet.arg0 == PUBLIC_KEY) {
        asio::steady_timer poll(_socket.get_executor());
        // The flag is plain shared state with nothing to wait on, so it is tested every 100 ms.
        // The socket is tested too, since sever() may have closed it during the wait.
        while (!_state->debugging_allowed) {
          poll.expires_after(std::chrono::milliseconds(100));
          co_await poll.async_wait(use_tuple);
          if (!_socket.is_open())
            co_return false;
        }
        co_return true;
      } else {
        co_return false;
      }
    }
  }

  asio::awaitable<Packet> read() {
    for (;;) {
      auto packet = _input.next();
      if (_input.reader().failed())
        throw std::runtime_error(_input.reader().error());
      if (packet)
        co_return std::move(*packet);
      // Bytes are received straight into the input buffer; received() must then be told how many
      // arrived before next() can see them.
      const auto space = _input.space();
      auto [error, size] =
          co_await _socket.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
      if (error)
        throw std::runtime_error(error_text(error));
      _input.received(size);
      // A frozen session parks here with the new bytes unparsed, so the host sees an open but mute
      // connection. The loop restarts the timer after 24 hours, as nothing in this class clears
      // the flag.
      while (_frozen) {
        asio::steady_timer never(_socket.get_executor(), std::chrono::hours(24));
        co_await never.async_wait(use_tuple);
      }
    }
  }

  asio::awaitable<void> write(const Packet& packet) {
    const std::span<const std::uint8_t> data = packet.data;
    co_await write(packet.command, packet.arg0, packet.arg1, data);
  }

  // A packet whose data goes out from where it lies.
  asio::awaitable<void> write(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                              std::span<const std::uint8_t> data) {
    const auto header = encode_header(command, arg0, arg1, data, true);
    // One gathered write sends header and payload without joining them in memory. The caller must
    // keep the payload alive until the write completes. A session writes from a single coroutine,
    // so packets can't interleave.
    const std::array<asio::const_buffer, 2> wire{asio::buffer(header),
                                                 asio::buffer(data.data(), data.size())};
    auto [error, size] = co_await asio::async_write(_socket, wire, use_tuple);
    (void)size;
    if (error)
      throw std::runtime_error(error_text(error));
  }

  // Queues `text` on the stream (in WRTEs no larger than the agreed maximum).
  void queue(Stream& stream, const std::string& text) {
    // With a limit of 4096, 10000 bytes become payloads of 4096, 4096 and 1808. Empty text queues
    // nothing. Nothing is sent here: a flush() has to follow.
    for (std::size_t at = 0; at < text.size(); at += _max_payload) {
      stream.out.push_back(text.substr(at, _max_payload));
    }
  }

  // Sends at most one packet: the next payload if the last one was acknowledged, or the CLSE when
  // nothing is left. Each OKAY from the host leads back here, which keeps the queue moving. An
  // unknown id is no error.
  asio::awaitable<void> flush(std::uint32_t local) {
    auto it = _streams.find(local);
    if (it == _streams.end())
      co_return;
    Stream& stream = it->second;
    if (stream.waiting_okay)
      co_return;
    if (stream.out.empty() && stream.endless)
      stream.out.push_back(std::string(_max_payload, '\x5a'));
    if (!stream.out.empty()) {
      const std::string data = std::move(stream.out.front());
      stream.out.pop_front();
      stream.waiting_okay = true;
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      co_await write(A_WRTE, local, stream.remote, bytes);
    } else if (stream.close_after) {
      const Packet clse{A_CLSE, local, stream.remote, {}};
      // The CLSE is built first because erasing destroys `stream` and the remote id in it. Later
      // packets from the host for this id are then ignored by handle().
      _streams.erase(it);
      co_await write(clse);
      if (_restart_after == local) {
        std::error_code ignored;
        _socket.close(ignored);
      }
    }
  }

  // Starts the service named in the payload and returns whether the connection goes on. A shell
  // command runs to its end before the OKAY is sent, so the host waits as long as the command
  // takes. A refused or unknown service gets a CLSE from id 0, and the connection stays up.
  asio::awaitable<bool> open(const Packet& packet) {
    std::string destination(packet.data.begin(), packet.data.end());
    if (!destination.empty() && destination.back() == '\0')
      destination.pop_back();
    const std::uint32_t local = _next_local++;
    Stream stream;
    stream.remote = packet.arg0;
    // "shell:ls -l" splits into "shell:" and "ls -l". Without a colon, npos + 1 wraps to 0, so the
    // service is empty and is refused.
    const auto service = destination.substr(0, destination.find(':') + 1);
    const auto argument = destination.substr(service.size());
    bool reboot = false;
    if (_refused.count(service.substr(0, service.size() - 1))) {
      const Packet refuse{A_CLSE, 0, packet.arg0, {}};
      co_await write(refuse);
      co_return true;
    }
    if ((service == "shell:" || service == "exec:") && !argument.empty()) {
      const auto takes = _shell_delay + shell_duration(*_state, argument);
      // Only an install adds time to the fixed delay, so a longer total marks this command as one.
      // The flag is cleared before the wait: one install is hit and a retry runs through.
      if (_state->off_during_install && takes > _shell_delay) {
        // the power goes half-way through: the command never ends
        _state->off_during_install = false;
        asio::steady_timer half(co_await asio::this_coro::executor, takes / 2);
        co_await half.async_wait(asio::use_awaitable);
        if (_state->on_power_off)
          _state->on_power_off();
        _frozen = true;  // nothing more on this connection, not even its end
        while (_frozen) {
          asio::steady_timer never(_socket.get_executor(), std::chrono::hours(24));
          co_await never.async_wait(use_tuple);
        }
        co_return false;
      }
      // The whole session sleeps here, its other streams included. The command runs after the
      // delay, so a connection severed meanwhile leaves the state as if it had never been sent.
      if (takes.count() > 0) {
        asio::steady_timer delay(co_await asio::this_coro::executor, takes);
        co_await delay.async_wait(asio::use_awaitable);
        // switched off meanwhile: the command never finished
        if (!_socket.is_open())
          co_return false;
      }
      if (_state->endless_screencap && argument.starts_with("screencap")) {
        // a PNG's start, then bytes without end
        queue(stream, screencap_png(*_state).substr(0, 64));
        stream.endless = true;
      } else {
        std::string output = run_shell(*_state, argument);
        if (_padded_output > 0)
          output += "\n" + std::string(_padded_output, 'x');
        queue(stream, output);
        stream.close_after = true;
      }
    } else if (service == "sync:") {
      stream.sync = true;
    } else if (service == "root:") {
      if (_state->root) {
        queue(stream, "adbd is already running as root\n");
      } else {
        // adbd restarts as root: the connection goes, and the host connects again
        _state->root = true;
        queue(stream, "restarting adbd as root\n");
        // When this stream has closed, flush() closes the socket as well; the host has
        // acknowledged the message by then.
        _restart_after = local;
      }
      stream.close_after = true;
    } else if (service == "remount:") {
      if (!_state->root) {
        queue(stream, "Not running as root. Try \"adb root\" first.\n");
      } else if (_state->remount_fails) {
        queue(stream, "remount failed: Operation not permitted\n");
      } else {
        _state->system_writable = true;
        queue(stream, "remount succeeded\n");
      }
      stream.close_after = true;
    } else if (service == "reboot:") {
      ::reboot(*_state);
      stream.close_after = true;
      reboot = true;
    } else {
      const Packet refuse{A_CLSE, 0, packet.arg0, {}};
      co_await write(refuse);
      co_return true;
    }
    // The stream must be in the map before flush() looks it up, and the OKAY must precede the
    // first WRTE, since it tells the host the device's id for the stream.
    _streams.emplace(local, std::move(stream));
    const Packet okay{A_OKAY, local, packet.arg0, {}};
    co_await write(okay);
    co_await flush(local);
    // A reboot queues no output, so flush() has already sent its CLSE when false ends the session.
    co_return !reboot;
  }

  // Takes complete sync requests off the stream's input.
  void sync_requests(Stream& stream) {
    std::string& in = stream.sync_in;
    std::size_t at = 0;  // what is taken is dropped from `in` at once, at the end
    sync_requests(stream, at);
    in.erase(0, std::min(at, in.size()));
  }

  // Takes requests from offset `at` on, each made of an id, a number and mostly a body. One that
  // hasn't fully arrived ends the loop with `at` unmoved and waits for the next WRTE. Answers are
  // only queued; handle() flushes them.
  void sync_requests(Stream& stream, std::size_t& at) {
    for (;;) {
      std::string& in = stream.sync_in;
      if (in.size() < at + 8)
        return;
      const std::string id = in.substr(at, 4);
      const std::uint32_t length = u32(in, at + 4);
      // DONE and QUIT come before the length checks because they have no body. In a DONE the
      // number is the file's time stamp, which would fail the size limit.
      if (id == "DONE") {
        if (stream.send_path) {
          // A 10 MiB file in a 64 MiB reservation is shrunk; a 40 MiB one is left alone, as 64 is
          // less than twice 40.
          if (stream.send_data.capacity() > 2 * stream.send_data.size())
            stream.send_data.shrink_to_fit();  // kept as the file: no room held beyond it
          const auto failure = store_file(*_state, *stream.send_path, std::move(stream.send_data));
          stream.send_data.clear();
          stream.send_path.reset();
          if (failure) {
            queue(stream,
                  sync_header("FAIL", static_cast<std::uint32_t>(failure->size())) + *failure);
          } else {
            queue(stream, sync_header("OKAY", 0));
          }
        }
        at += 8;
        continue;
      }
      if (id == "QUIT") {
        at += 8;
        stream.close_after = true;
        continue;
      }
      // Checked before waiting for the body, so an oversized length can't make sync_in grow. The
      // rest of the input is dropped, as the start of the next request is no longer known.
      if (length > 64 * 1024 + 1024) {
        queue(stream, sync_header("FAIL", 13) + "bad sync size");
        stream.close_after = true;
        at = in.size();
        return;
      }
      if (in.size() < at + 8 + length)
        return;
      if (id == "DATA") {
        // a pushed file grows in large steps: room reserved and not yet written costs no
        // memory, while every doubling copies what came so far into new pages
        const std::size_t needed = stream.send_data.size() + length;
        if (needed > stream.send_data.capacity()) {
          stream.send_data.reserve(
              std::max({needed, 2 * stream.send_data.capacity(), std::size_t{64} << 20}));
        }
        stream.send_data.append(in, at + 8, length);
        at += 8 + length;
        continue;
      }
      const std::string body = in.substr(at + 8, length);
      at += 8 + length;
      if (id == "SEND") {
        // The body is "path,mode", and the mode is dropped. The last comma divides them, since a
        // path may hold commas: "/data/a,b.apk,33188" gives "/data/a,b.apk".
        stream.send_path = body.substr(0, body.rfind(','));
        stream.send_data.clear();
      } else if (id == "RECV") {
        const auto file = _state->files.find(body);
        if (file == _state->files.end()) {
          const std::string reason = "No such file or directory";
          queue(stream, sync_header("FAIL", static_cast<std::uint32_t>(reason.size())) + reason);
        } else {
          std::string reply;
          // A file of 150000 bytes goes out in chunks of 65536, 65536 and 18928; an empty one as
          // DONE alone. queue() then cuts the reply again at the WRTE limit, whatever the chunk
          // borders.
          for (std::size_t from = 0; from < file->second.size(); from += 64 * 1024) {
            const std::string chunk = file->second.substr(from, 64 * 1024);
            reply += sync_header("DATA", static_cast<std::uint32_t>(chunk.size())) + chunk;
          }
          reply += sync_header("DONE", 0);
          queue(stream, reply);
        }
      } else if (id == "STAT") {
        const auto file = _state->files.find(body);
        const bool exists = file != _state->files.end();
        const bool directory = !exists && is_directory(*_state, body);
        // Octal modes for a regular file and a directory. A missing path is answered with zeros in
        // all three fields, not with a FAIL.
        std::uint32_t mode = exists ? 0100644u : directory ? 040755u : 0u;
        std::string reply = "STAT";
        for (const std::uint32_t v :
             {mode, exists ? static_cast<std::uint32_t>(file->second.size()) : 0u,
              exists || directory ? 1700000000u : 0u}) {
          for (int i = 0; i < 4; ++i)
            reply += static_cast<char>(v >> (8 * i));
        }
        queue(stream, reply);
      } else {
        const std::string reason = "unknown sync request " + id;
        queue(stream, sync_header("FAIL", static_cast<std::uint32_t>(reason.size())) + reason);
      }
    }
  }

  asio::awaitable<bool> handle(const Packet& packet) {
    if (packet.command == A_OPEN) {
      // With _drop_after at 2, two OPENs are served and the third ends the connection. A negative
      // value turns the limit off.
      if (_drop_after >= 0 && _opened++ >= _drop_after) {
        co_return false;  // the terminal drops the connection
      }
      co_return co_await open(packet);
    }
    const auto it = _streams.find(packet.arg1);
    if (it == _streams.end())
      co_return true;  // e.g. the host's CLSE after ours
    Stream& stream = it->second;
    if (packet.command == A_OKAY) {
      stream.waiting_okay = false;
    } else if (packet.command == A_WRTE) {
      // Acknowledged even when the stream has no use for the data, since the host sends no further
      // WRTE on it until the OKAY arrives.
      const Packet okay{A_OKAY, packet.arg1, stream.remote, {}};
      co_await write(okay);
      if (stream.sync) {
        append_bytes(stream.sync_in, packet.data);
        sync_requests(stream);
      }
    } else if (packet.command == A_CLSE) {
      _streams.erase(it);
      co_return true;
    }
    co_await flush(packet.arg1);
    co_return true;
  }

  asio::ip::tcp::socket _socket;
  std::shared_ptr<AndroidState> _state;
  std::string _product;
  PacketInput _input{MAX_PAYLOAD};
  std::uint32_t _max_payload = MAX_PAYLOAD_LEGACY;
  std::uint32_t _next_local = 1;
  std::map<std::uint32_t, Stream> _streams;
  std::optional<std::uint32_t> _restart_after;
  int _drop_after;
  std::set<std::string> _refused;
  std::chrono::milliseconds _shell_delay;
  std::size_t _padded_output;
  int _opened = 0;
  bool _frozen = false;
};

// Listens at once unless the fault is `refuse`. `io` and `behaviour` are held by reference and
// must outlive this object; a fault changed later applies to connections accepted from then on.
Adbd::Adbd(asio::io_context& io, const std::string& ip, std::shared_ptr<AndroidState> state,
           const AdbBehaviour& behaviour, std::string product)
    : _io(io),
      _acceptor(io),
      _state(std::move(state)),
      _behaviour(behaviour),
      _product(std::move(product)),
      _ip(ip) {
  start();
}

void Adbd::start() {
  if (_behaviour.fault == AdbBehaviour::Fault::refuse || _acceptor.is_open()) {
    return;
  }
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(_ip), 5555);
  _acceptor.open(endpoint.protocol());
  // Must be set before bind(). It lets start() take the port again after a stop() while old
  // connections linger in TIME_WAIT.
  _acceptor.set_option(asio::socket_base::reuse_address(true));
  _acceptor.bind(endpoint);
  _acceptor.listen();
  asio::co_spawn(_io, accept_loop(), asio::detached);
}

void Adbd::stop(bool sever) {
  std::error_code ignored;
  _acceptor.close(ignored);
  // Silent connections end whatever `sever` says: this list alone keeps their sockets open.
  _silent.clear();
  if (sever) {
    for (const auto& held : _sessions) {
      if (const auto session = held.lock())
        session->sever();
    }
  }
}

void Adbd::unplug() {
  std::error_code ignored;
  _acceptor.close(ignored);
  for (const auto& held : _sessions) {
    if (const auto session = held.lock())
      session->freeze();
  }
}

asio::awaitable<void> Adbd::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await _acceptor.async_accept(use_tuple);
    // The second test catches a connection accepted just before the acceptor was closed; its
    // socket closes on return.
    if (error == asio::error::operation_aborted || !_acceptor.is_open())
      co_return;
    if (error)
      continue;
    if (_behaviour.fault == AdbBehaviour::Fault::silent) {
      // keep the connection open and never answer
      auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      _silent.push_back(held);
      continue;
    }
    if (_behaviour.fault == AdbBehaviour::Fault::auth) {
      auto session = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      asio::co_spawn(
          _io,
          [session]() -> asio::awaitable<void> {
            std::vector<std::uint8_t> buffer(4096);
            auto [e, n] = co_await session->async_read_some(asio::buffer(buffer), use_tuple);
            (void)n;
            if (e)
              co_return;
            const Packet auth{A_AUTH, 1, 0, std::vector<std::uint8_t>(20, 0x5a)};
            const auto wire = encode(auth, true);
            co_await asio::async_write(*session, asio::buffer(wire), use_tuple);
            co_await session->async_read_some(asio::buffer(buffer), use_tuple);
          },
          asio::detached);
      continue;
    }
    auto session = std::make_shared<AdbdSession>(std::move(socket), _state, _product, _behaviour);
    // Ended sessions are swept out here, so the list doesn't grow with each reconnect.
    std::erase_if(_sessions, [](const std::weak_ptr<AdbdSession>& held) { return held.expired(); });
    _sessions.push_back(session);
    asio::co_spawn(
        _io, [session]() -> asio::awaitable<void> { co_await session->run(); }, asio::detached);
  }
}
