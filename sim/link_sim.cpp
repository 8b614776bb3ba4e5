// link-sim: one network link between two network namespaces, as a classroom's is: a rate
// the classroom shares, a delay with its jitter, and a loss. Each side is a TAP device it
// makes in its namespace; what one side sends, the other receives after the link's
// serialization at its rate, its queue (tail drop when full), its delay (jitter without
// reordering: a frame never overtakes the one before it) and its random loss. The devices
// go with the program. "ready" on the standard output once both exist; SIGUSR1 cuts the
// link (every frame lost, as a pulled cable or a dead switch), the next SIGUSR1 mends it
// ("cut" and "mended" on the standard output); SIGTERM or SIGINT ends it with each
// direction's counts.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

const char* const USAGE = R"(usage: link-sim --a NETNS:IFNAME --b NETNS:IFNAME [options]
  --a, --b NETNS:IFNAME  a TAP device named IFNAME made in the namespace NETNS (a path
                         for setns, /proc/PID/ns/net)
  --rate R               the link's rate, shared by both sides' traffic in each
                         direction: 100mbit, 20mbit, 1gbit, 500kbit (unlimited)
  --delay MS             one-way delay in milliseconds (0)
  --jitter MS            the delay varies by up to this much either way (0)
  --loss PERCENT         frames lost at random, in each direction (0)
  --queue KIB            what waits for the link in each direction before frames are
                         dropped (1500 KiB, a thousand full frames)
  --seed N               the random source's seed (1)
)";

struct LinkShape {
  double rate_bits = 0;  // per second; 0 for no limit
  nanoseconds delay{0};
  nanoseconds jitter{0};
  double loss = 0;  // 0..1
  std::size_t queue_bytes = 1500 * 1024;
};

double parse_rate(const std::string& text) {
  std::size_t end = 0;
  const double value = std::stod(text, &end);
  const std::string unit = text.substr(end);
  const double scale = unit == "gbit" ? 1e9 : unit == "mbit" ? 1e6 : unit == "kbit" ? 1e3 : 0;
  if (scale == 0 || value <= 0)
    throw std::invalid_argument("a rate is a number with gbit, mbit or kbit: " + text);
  return value * scale;
}

nanoseconds milliseconds_of(const std::string& text) {
  const double value = std::stod(text);
  if (value < 0)
    throw std::invalid_argument("a time is not negative: " + text);
  return nanoseconds(static_cast<std::int64_t>(value * 1e6));
}

// A TAP device named `name` in the namespace at `netns_path`, made by this process (it
// goes when the descriptor closes). The calling thread comes back to its own namespace.
int open_tap(const std::string& netns_path, const std::string& name) {
  const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int other = ::open(netns_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (own < 0 || other < 0)
    throw std::runtime_error("cannot open the namespace " + netns_path + ": " +
                             std::strerror(errno));
  if (::setns(other, CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot enter " + netns_path + ": " + std::strerror(errno));
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::setns(own, CLONE_NEWNET);
  ::close(own);
  ::close(other);
  if (fd < 0)
    throw std::runtime_error("cannot make the TAP device " + name + " in " + netns_path + ": " +
                             std::strerror(error));
  return fd;
}

// One direction of the link: frames read on `from` are written to `to` when the link
// has carried them.
class Direction {
 public:
  Direction(asio::io_context& io, asio::posix::stream_descriptor& from,
            asio::posix::stream_descriptor& to, const LinkShape& shape, std::uint32_t seed,
            const bool& cut)
      : _from(from), _to(to), _shape(shape), _timer(io), _random(seed), _cut(cut) {}

  void start() { read(); }

  std::string counts() const {
    return std::to_string(_passed) + " frames passed, " + std::to_string(_lost) + " lost, " +
           std::to_string(_dropped) + " dropped by a full queue";
  }

 private:
  struct Frame {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
  };

  void read() {
    _from.async_read_some(asio::buffer(_buffer), [this](const std::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted)
        return;
      if (!ec && n > 0)
        take(n);
      read();
    });
  }

  void take(std::size_t size) {
    if (_cut || (_shape.loss > 0 && _chance(_random) < _shape.loss)) {
      ++_lost;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (_shape.rate_bits > 0) {
      // what still waits to be sent, at the link's rate
      if (_busy_until < now)
        _busy_until = now;
      const double waiting = std::chrono::duration<double>(_busy_until - now).count();
      if (waiting * _shape.rate_bits / 8 + static_cast<double>(size) >
          static_cast<double>(_shape.queue_bytes)) {
        ++_dropped;
        return;
      }
      _busy_until += nanoseconds(
          static_cast<std::int64_t>(static_cast<double>(size) * 8e9 / _shape.rate_bits));
    } else {
      _busy_until = now;
    }
    nanoseconds delay = _shape.delay;
    if (_shape.jitter.count() > 0) {
      std::uniform_int_distribution<std::int64_t> spread(-_shape.jitter.count(),
                                                         _shape.jitter.count());
      delay += nanoseconds(spread(_random));
      if (delay.count() < 0)
        delay = nanoseconds(0);
    }
    Clock::time_point due = _busy_until + delay;
    if (due < _last_due)
      due = _last_due;
    _last_due = due;
    _queue.push_back(
        Frame{due, std::vector<unsigned char>(_buffer.begin(), _buffer.begin() + size)});
    if (_queue.size() == 1)
      arm();
  }

  void arm() {
    _timer.expires_at(_queue.front().due);
    _timer.async_wait([this](const std::error_code& ec) {
      if (ec)
        return;
      const Clock::time_point now = Clock::now();
      while (!_queue.empty() && _queue.front().due <= now) {
        const auto& bytes = _queue.front().bytes;
        // a TAP device takes a frame whole; when its side cannot take it, it is lost
        if (::write(_to.native_handle(), bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size()))
          ++_passed;
        else
          ++_dropped;
        _queue.pop_front();
      }
      if (!_queue.empty())
        arm();
    });
  }

  asio::posix::stream_descriptor& _from;
  asio::posix::stream_descriptor& _to;
  LinkShape _shape;
  asio::steady_timer _timer;
  std::mt19937 _random;
  std::uniform_real_distribution<double> _chance{0.0, 1.0};
  const bool& _cut;  // the link is cut: every frame is lost
  std::vector<unsigned char> _buffer = std::vector<unsigned char>(65536);
  std::deque<Frame> _queue;
  Clock::time_point _busy_until{};
  Clock::time_point _last_due{};
  std::uint64_t _passed = 0, _lost = 0, _dropped = 0;
};

std::pair<std::string, std::string> side_of(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
      text.size() - colon - 1 >= IFNAMSIZ)
    throw std::invalid_argument("a side is NETNS:IFNAME: " + text);
  return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::optional<std::pair<std::string, std::string>> a, b;
    LinkShape shape;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--help") {
        std::cout << USAGE;
        return 0;
      }
      if (i + 1 >= argc)
        throw std::invalid_argument("an option without its value: " + option);
      const std::string value = argv[++i];
      if (option == "--a")
        a = side_of(value);
      else if (option == "--b")
        b = side_of(value);
      else if (option == "--rate")
        shape.rate_bits = parse_rate(value);
      else if (option == "--delay")
        shape.delay = milliseconds_of(value);
      else if (option == "--jitter")
        shape.jitter = milliseconds_of(value);
      else if (option == "--loss")
        shape.loss = std::stod(value) / 100;
      else if (option == "--queue")
        shape.queue_bytes = std::stoul(value) * 1024;
      else if (option == "--seed")
        seed = static_cast<std::uint32_t>(std::stoul(value));
      else
        throw std::invalid_argument("unknown option " + option);
    }
    if (!a || !b)
      throw std::invalid_argument("both sides are needed (--a and --b)");
    if (shape.loss < 0 || shape.loss >= 1)
      throw std::invalid_argument("the loss is a percentage below 100");
    asio::io_context io;
    asio::posix::stream_descriptor side_a(io, open_tap(a->first, a->second));
    asio::posix::stream_descriptor side_b(io, open_tap(b->first, b->second));
    bool cut = false;
    Direction forth(io, side_a, side_b, shape, seed, cut);
    Direction back(io, side_b, side_a, shape, seed + 1, cut);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int) { io.stop(); });
    asio::signal_set cuts(io, SIGUSR1);
    std::function<void()> await_cut = [&] {
      cuts.async_wait([&](const std::error_code& ec, int) {
        if (ec)
          return;
        cut = !cut;
        std::cout << (cut ? "cut" : "mended") << std::endl;
        await_cut();
      });
    };
    await_cut();
    forth.start();
    back.start();
    std::cout << "ready" << std::endl;
    io.run();
    std::cout << a->second << " to " << b->second << ": " << forth.counts() << "\n"
              << b->second << " to " << a->second << ": " << back.counts() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "link-sim: " << e.what() << "\n" << USAGE;
    return 2;
  }
}
