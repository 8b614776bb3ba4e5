// terminal-sim: a simulated campus terminal, or many, for tests, benchmarks and demos.
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "adbd.h"
#include "command_channel.h"
#include "command_lines.h"
#include "lib/frame.h"
#include "lib/mdns/responder.h"
#include "lib/program_arguments.h"
#include "sim_options.h"

namespace {

// Plays a set of campus terminals in one process, each with its own identifier and IPv4 address,
// mDNS records, command channel and Android state behind ADB. The options are turned into
// terminals first, then the responders, channels and ADB endpoints are built on one io_context,
// and the shared responder announces the records once the stop signals are being waited for. From
// then on, timers, text commands and hooks in the Android state move terminals off and onto the
// network through the leave and come_back lambdas. A signal stops the loop, after which each
// terminal's final state is printed as one line of JSON.
constexpr const char* SERVICE_TYPE = "_rovirova._udp.local.";

// The buffer holds 16 digits and the terminating zero. Padding keeps identifiers the same length:
// 42 becomes 000000000000002a, which is also the form the text commands must use.
std::string hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The two raw pointers are borrowed from vectors in main and stay null when that service is
// switched off or could not be opened, so callers test them before use. own_responder may likewise
// be null.
struct Terminal {
  std::string uuid;
  std::string ip;
  mdns::ServiceInstance instance;
  bool present = true;
  bool broadcasting = true;  // the broadcast service runs: announced while present
  CommandChannel* channel = nullptr;
  Adbd* adbd = nullptr;
  // answers the queries sent to the terminal's own address (port 5353), as a terminal's
  // own responder does; the shared one speaks for all of them on the group
  std::unique_ptr<mdns::Responder> own_responder;
  std::unique_ptr<asio::steady_timer> comeback;
};

std::vector<Terminal> make_terminals(const SimOptions& options) {
  std::uint64_t base;
  if (options.id_base) {
    base = *options.id_base;
  } else {
    std::random_device device;
    // Two draws fill the upper and lower 32 bits, so runs without a given base get different
    // identifiers.
    base = (std::uint64_t{device()} << 32) | device();
  }
  const auto first = asio::ip::make_address_v4(options.first_address).to_uint();
  std::vector<Terminal> terminals;
  for (int i = 0; i < options.count; ++i) {
    Terminal t;
    t.uuid = hex16(base + static_cast<std::uint64_t>(i));
    const auto address = asio::ip::address_v4(first + static_cast<std::uint32_t>(i));
    t.ip = address.to_string();
    t.instance.type = SERVICE_TYPE;
    t.instance.name = options.instance_prefix + t.uuid + "." + SERVICE_TYPE;
    t.instance.host = "terminal-" + t.uuid + ".local.";
    t.instance.port = static_cast<std::uint16_t>(options.port);
    t.instance.txt = {"devov=" + describe_terminal(options, t.ip, t.uuid, i)};
    t.instance.address = address.to_bytes();
    terminals.push_back(std::move(t));
  }
  return terminals;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_sim_options(program_arguments(argc, argv));
  if (!options) {
    // Exit code 2 means unusable options, whose fault has already been printed; 1 is a failure
    // while setting up or running, 0 a normal stop.
    return 2;
  }
  try {
    // Declared first in the block so that it is destroyed last, after the sockets, timers and
    // responders built on it.
    asio::io_context io(1);
    // The vector must not grow or be reordered after this point: handlers keep references to its
    // elements, and a terminal's index is worked out from its address in the vector.
    auto terminals = make_terminals(*options);
    mdns::ResponderOptions shared_options;
    shared_options.ignore_off_link = options->ignore_off_link_queries;
    mdns::Responder responder(io, options->ttl, shared_options);
    for (auto& t : terminals) {
      t.broadcasting = !options->unannounced;
      // A terminal whose own address cannot be served is reported and kept; the shared responder
      // still speaks for it on the group.
      try {
        mdns::ResponderOptions own = shared_options;
        own.unicast_address = asio::ip::make_address_v4(t.ip);
        own.lost_queries = options->lost_queries;
        t.own_responder = std::make_unique<mdns::Responder>(io, options->ttl, own);
      } catch (const std::exception& e) {
        std::cerr << "terminal-sim: " << t.uuid << ": no mDNS answers on " << t.ip
                  << ":5353: " << e.what() << std::endl;
      }
      // With the unannounced option the records are held back here, and announce() adds them once
      // the broadcast service has started.
      if (t.broadcasting) {
        responder.add(t.instance);
        if (t.own_responder)
          t.own_responder->add(t.instance);
      }
      std::cout << "terminal " << t.uuid << " " << t.ip << "\n";
    }
    // A channel that fails to open leaves no gap here, so positions in this vector may differ from
    // those in terminals; hence the pointer stored in each Terminal. Holding channels by
    // unique_ptr keeps those pointers valid while the vector grows.
    std::vector<std::unique_ptr<CommandChannel>> channels;
    if (options->serve_channel) {
      for (std::size_t i = 0; i < terminals.size(); ++i) {
        try {
          channels.push_back(std::make_unique<CommandChannel>(
              io, terminals[i].uuid, options->cmdb_prefix + std::to_string(i + 1), terminals[i].ip,
              options->port, options->channel));
          terminals[i].channel = channels.back().get();
        } catch (const std::exception& e) {
          std::cerr << "terminal-sim: " << terminals[i].uuid << ": command channel not served on "
                    << terminals[i].ip << ":" << options->port << ": " << e.what() << std::endl;
        }
      }
    }
    // One state per terminal, in the same order, even where ADB is not served. Later code relies
    // on states[i] belonging to terminals[i].
    std::vector<std::shared_ptr<AndroidState>> states;
    std::vector<std::unique_ptr<Adbd>> adbds;
    for (auto& t : terminals) {
      states.push_back(std::make_shared<AndroidState>(make_android_state(options->family)));
      states.back()->address = t.ip;
      states.back()->fail_install = options->fail_install;
      states.back()->install_keeps_old = options->install_keeps_old;
      states.back()->home_lost_on_boot = options->home_lost_on_boot;
      states.back()->fail_clear = options->fail_clear;
      states.back()->broadcast_result = options->broadcast_result;
      // the campus apps are of the version the terminal announces; the serial number is
      // the terminal's own
      for (const auto& given : options->packages) {
        // Without a colon find returns npos and substr keeps the whole text. From "net.example:42"
        // the name is net.example and the version code 42.
        const std::string package = given.substr(0, given.find(':'));
        states.back()->packages.insert(package);
        if (given.find(':') != std::string::npos)
          states.back()->version_codes[package] = std::stoll(given.substr(given.find(':') + 1));
        if (package.find("zor.azevi") != std::string::npos)
          states.back()->versions[package] = options->version;
      }
      for (std::size_t i = 0; i < options->many_packages; ++i) {
        const std::string package = "zor.azevi.many.p" + std::to_string(i);
        states.back()->packages.insert(package);
        states.back()->version_codes[package] = static_cast<long long>(i);
      }
      // Unless a serial is given, it is SIM and the last 8 of the 16 digits: 000000000000002a
      // gives SIM0000002a.
      states.back()->properties["ro.serialno"] = options->serial.value_or("SIM" + t.uuid.substr(8));
      // Runs after the additions above, so a package named in both lists ends up missing. The
      // campus launcher below is added later and is not affected.
      for (const auto& package : options->without)
        states.back()->packages.erase(package);
      if (options->campus_home) {
        // The part before the slash is the package that must count as installed; the whole text is
        // the activity chosen for HOME.
        const std::string home = "ved.adado.diravidi/net.kestrum.launcher.HomeActivity";
        states.back()->packages.insert(home.substr(0, home.find('/')));
        states.back()->home_activity = home;
      }
      ScreenContent& screen = states.back()->screen;
      // Numbered from 1 by position, which gives the same CMDB name as the one passed to this
      // terminal's command channel.
      screen.title = options->cmdb_prefix + std::to_string(&t - terminals.data() + 1);
      screen.subtitle = t.ip;
      screen.code = t.uuid;
      screen.black = options->black_screen;
      screen.width = options->screen_width;
      screen.height = options->screen_height;
      states.back()->endless_screencap = options->endless_screencap;
      states.back()->cut_screencap = options->cut_screencap;
      states.back()->remount_fails = options->remount_fails;
      states.back()->reboot_refused = options->reboot_refused;
      states.back()->debugging_allowed = !options->unauthorized;
      states.back()->foreground_start = options->foreground_start;
      states.back()->install_mib_per_s = options->install_mib_per_s;
      states.back()->off_during_install = options->off_during_install;
      // each terminal's launcher takes its own time, spread evenly over the span
      const double spread = options->count > 1 ? static_cast<double>(&t - terminals.data()) /
                                                     static_cast<double>(options->count - 1)
                                               : 0.0;
      states.back()->home_settle = std::chrono::milliseconds(
          static_cast<long>((options->home_settle_min +
                             spread * (options->home_settle_max - options->home_settle_min)) *
                            1000));
      // The state is already complete and stored, so the hooks and the final dump work for this
      // terminal without an ADB endpoint.
      if (!options->serve_adb) {
        continue;
      }
      try {
        adbds.push_back(std::make_unique<Adbd>(io, t.ip, states.back(), options->adb,
                                               "campus_" + options->family));
        t.adbd = adbds.back().get();
      } catch (const std::exception& e) {
        std::cerr << "terminal-sim: " << t.uuid << ": network ADB not served on " << t.ip
                  << ":5555: " << e.what() << std::endl;
      }
    }
    std::optional<asio::ip::udp::socket> echo;
    std::vector<std::uint8_t> echo_buffer(RECEIVE_BUFFER);
    asio::ip::udp::endpoint echo_from;
    // Kept in a named variable outside the block because the receive handler calls it again by
    // reference; it, the buffer and the sender's endpoint must outlive each pending receive.
    std::function<void()> echo_next;
    if (options->echo_port) {
      echo.emplace(io, asio::ip::udp::endpoint(asio::ip::make_address_v4(terminals.front().ip),
                                               static_cast<std::uint16_t>(*options->echo_port)));
      echo_next = [&] {
        echo->async_receive_from(
            asio::buffer(echo_buffer), echo_from, [&](const std::error_code& ec, std::size_t size) {
              // Cancellation ends the chain. After any other error nothing is sent back, but the
              // next receive is still started, so one failed datagram does not end the echo.
              if (ec == asio::error::operation_aborted) {
                return;
              }
              if (!ec) {
                std::error_code ignored;
                echo->send_to(asio::buffer(echo_buffer.data(), size), echo_from, 0, ignored);
              }
              echo_next();
            });
      };
      echo_next();
    }
    // The stop request is taken from before the first announcement on, so a terminal
    // that was seen always leaves with its goodbye.
    asio::steady_timer update(io);
    asio::steady_timer drop(io);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code& ec, int) {
      if (ec) {
        return;
      }
      // The shared responder leaves first, with goodbyes if wanted; the terminals' own responders
      // stop without any. io.stop() comes last, as it makes io.run() return without waiting for
      // remaining handlers.
      responder.stop(options->goodbye);
      for (auto& t : terminals) {
        if (t.own_responder)
          t.own_responder->stop(false);
      }
      update.cancel();
      drop.cancel();
      io.stop();
    });
    responder.announce();
    std::cout << "announced " << terminals.size() << std::endl;

    // Leaving: goodbyes on mDNS, no more ADB connections (a terminal told to leave is
    // switched off: its open ones end too), the command channel closed;
    // coming back: all of it again, announced anew.
    enum class Leaving { reboot, switched_off, unplugged };
    // A terminal already away is left untouched, so repeated requests print one "left" line. The
    // instance handed back by the shared responder replaces the stored one, because update_txt
    // changes the responder's records and not t.instance; a returning terminal thus keeps its
    // newer TXT text.
    auto leave = [&](Terminal& t, Leaving how) {
      if (!t.present)
        return;
      t.present = false;
      if (t.comeback)
        t.comeback->cancel();
      if (auto instance = responder.remove(t.instance.name))
        t.instance = std::move(*instance);
      if (t.own_responder)
        t.own_responder->remove(t.instance.name);
      if (t.channel)
        t.channel->stop();
      if (t.adbd && how == Leaving::unplugged)
        t.adbd->unplug();
      else if (t.adbd)
        t.adbd->stop(how == Leaving::switched_off);
      std::cout << "left " << t.uuid << std::endl;
    };
    // A terminal is announced while it is on the network and its broadcast service runs.
    auto announce = [&](Terminal& t) {
      // Both conditions are checked here, so callers may change either flag and call this in any
      // order; whichever change comes second brings the records out.
      if (t.present && t.broadcasting) {
        responder.add(t.instance);
        responder.announce(t.instance.name);
        if (t.own_responder)
          t.own_responder->add(t.instance);
      }
    };
    auto come_back = [&](Terminal& t) {
      if (t.present)
        return;
      // Must be set before announce(), which does nothing for an absent terminal.
      t.present = true;
      announce(t);
      if (t.channel)
        t.channel->start();
      if (t.adbd)
        t.adbd->start();
      std::cout << "returned " << t.uuid << std::endl;
    };
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      Terminal& t = terminals[i];
      t.comeback = std::make_unique<asio::steady_timer>(io);
      // the reboot's answer goes out first; then the terminal goes down
      states[i]->on_reboot = [&, &t = t, state = states[i].get()] {
        // Posting lets the code that called the hook finish before leave() stops the ADB endpoint
        // it may be running in. The state is captured as a raw pointer, since a shared_ptr held in
        // the state's own callback would keep it alive for good.
        asio::post(io, [&, state] {
          std::cout << "rebooting " << t.uuid << std::endl;
          leave(t, Leaving::reboot);
          // Set after leave(), which cancels this timer. The delay is in seconds and may be
          // fractional: 2.5 becomes 2500 ms.
          t.comeback->expires_after(
              std::chrono::milliseconds(static_cast<long>(options->reboot_delay * 1000)));
          t.comeback->async_wait([&, state](const std::error_code& ec) {
            if (ec)
              return;
            // the new boot's uptime counts from here
            state->booted = std::chrono::steady_clock::now();
            come_back(t);
          });
        });
      };
      // a power cut: gone without a word, then a boot like a reboot's
      states[i]->on_power_off = [&, &t = t, state = states[i].get()] {
        asio::post(io, [&, state] {
          std::cout << "powered off " << t.uuid << std::endl;
          leave(t, Leaving::unplugged);
          reboot(*state);
        });
      };
      states[i]->on_service_started = [&, &t = t](const std::string& component) {
        if (component != "net.kestrum.qvbs/.MDNSService")
          return;
        // If the service starts while the terminal is away, the flag is still recorded and
        // announce() stays silent; come_back() then announces it.
        asio::post(io, [&] {
          if (t.broadcasting)
            return;
          t.broadcasting = true;
          std::cout << "broadcasting " << t.uuid << std::endl;
          announce(t);
        });
      };
    }
    // Returns null for an unknown identifier. The match is on exact text, so leading zeros and
    // lower-case digits matter.
    auto find_terminal = [&](const std::string& uuid) -> Terminal* {
      for (auto& t : terminals) {
        if (t.uuid == uuid)
          return &t;
      }
      return nullptr;
    };
    // A line is a verb and an identifier, such as "unplug 000000000000002a"; further words are
    // ignored. The identifier is checked first, so a line wrong in both is reported for its
    // terminal.
    CommandLines commands(io, [&](const std::string& line) {
      std::istringstream words(line);
      std::string verb, uuid;
      words >> verb >> uuid;
      Terminal* t = find_terminal(uuid);
      if (t == nullptr) {
        std::cerr << "terminal-sim: no terminal " << uuid << std::endl;
      } else if (verb == "leave") {
        leave(*t, Leaving::switched_off);
      } else if (verb == "unplug") {
        leave(*t, Leaving::unplugged);
      } else if (verb == "return") {
        come_back(*t);
      } else if (verb == "authorize") {
        states[static_cast<std::size_t>(t - terminals.data())]->debugging_allowed = true;
      } else if (verb == "black" || verb == "lit") {
        // One branch serves both verbs: the comparison yields true for black and false for lit.
        states[static_cast<std::size_t>(t - terminals.data())]->screen.black = verb == "black";
      } else {
        std::cerr << "terminal-sim: unknown command " << verb << std::endl;
      }
    });

    if (options->drop_after) {
      drop.expires_after(std::chrono::milliseconds(static_cast<long>(*options->drop_after * 1000)));
      drop.async_wait([&](const std::error_code& ec) {
        if (ec)
          return;
        for (auto& t : terminals)
          leave(t, Leaving::switched_off);
      });
    }
    if (options->update_after) {
      update.expires_after(
          std::chrono::milliseconds(static_cast<long>(*options->update_after * 1000)));
      update.async_wait([&](const std::error_code& ec) {
        if (ec) {
          return;
        }
        SimOptions changed = *options;
        changed.version += ".1";
        for (std::size_t i = 0; i < terminals.size(); ++i) {
          const std::vector<std::string> txt = {
              "devov=" +
              describe_terminal(changed, terminals[i].ip, terminals[i].uuid, static_cast<int>(i))};
          responder.update_txt(terminals[i].instance.name, txt);
          if (terminals[i].own_responder)
            terminals[i].own_responder->update_txt(terminals[i].instance.name, txt);
        }
        std::cout << "updated " << terminals.size() << std::endl;
      });
    }

    // Blocks until the signal handler stops the loop; the pending signal wait keeps it running
    // even when no terminal has work to do. The states are read only afterwards, when no handler
    // can change them.
    io.run();
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      const AndroidState& state = *states[i];
      nlohmann::json dump;
      dump["packages"] = state.packages;
      dump["installed_md5"] = state.installed_md5;
      dump["installs"] = state.installs;  // per package, the installs that took
      dump["version_codes"] = state.version_codes;
      dump["hidden"] = state.hidden;
      dump["home_activity"] = state.home_activity;
      dump["home"] = resolve_home(state);  // what HOME shows now
      dump["reboots"] = state.reboots;
      dump["commands"] = state.commands;
      dump["key_events"] = state.key_events;
      dump["broadcasts"] = state.broadcasts;
      dump["started"] = state.started;
      dump["cleared"] = state.cleared;
      dump["root"] = state.root;
      dump["system_settings"] = state.system_settings;
      dump["settings_put"] = state.settings_put;
      const auto properties = state.files.find(SYSTEM_PROPERTIES);
      if (properties != state.files.end())
        dump["build_prop"] = properties->second;
      // Starts as an empty object so that a terminal without files prints {} and not null. Only
      // sizes in bytes are listed, which keeps the line short.
      nlohmann::json files = nlohmann::json::object();
      for (const auto& [path, content] : state.files)
        files[path] = content.size();
      dump["files"] = files;
      // An indent of -1 keeps the JSON on one line, and the last argument escapes non-ASCII
      // characters, so a reader can take the output line by line as plain ASCII.
      std::cout << "state " << terminals[i].uuid << " " << dump.dump(-1, ' ', true) << "\n";
    }
    std::cout << "stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "terminal-sim: " << e.what() << std::endl;
    return 1;
  }
}
