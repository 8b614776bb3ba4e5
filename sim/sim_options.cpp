/*
 * Turns the command line into a SimOptions and, from that, writes the record a terminal announces.
 * parse_sim_options goes through the arguments once, left to right, storing each value and
 * checking some of them on the way; a bad one throws, and a single handler at the end prints the
 * message with the usage text. The caller gets either complete options or nothing, never a
 * half-filled set. describe_terminal is called with the finished options and only reads them. The
 * usage text and the chain of option names are separate lists that must be changed together.
 */
#include "sim_options.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Goes to the standard output for --help and to the standard error after a bad argument. As a raw
// string it keeps line breaks and quotes as typed; the text must not contain a closing bracket
// directly followed by a double quote, which would end it early.
std::string sim_usage() {
  return R"(usage: terminal-sim [options]
Plays campus terminals on the local network: each announces itself by mDNS/DNS-SD as
<identifier>._rovirova._udp.local. with its record in the TXT property "devov".
  --count N             how many terminals (1), on consecutive addresses
  --first-address IP    the first terminal's address (10.77.0.2)
  --id-base HEX         16 hex digits: identifiers HEX, HEX+1, ... (random)
  --school ID           school identifier (S0001)
  --cmdb-prefix TEXT    CMDB identifiers are TEXT followed by the terminal's number (CMDB-)
  --version V           campus software version (3.2.1)
  --device TEXT         hardware (hik)
  --port P              the command channel's UDP port in the record (8800)
  --ttl SECONDS         TTL of the mDNS records (120)
  --no-goodbye          leave without goodbye packets when stopped
  --update-after S      after S seconds announce changed TXT records (version + ".1")
  --devov TEXT          announce TEXT as "devov" instead of the record (bad descriptions)
  --instance-prefix P   instance names P<identifier>... (names that do not start with it)
Command channel (UDP on each terminal's address and port; the addresses must exist):
  --status T=CODE:TEXT  answer status queries of type T with CODE and TEXT
                        (defaults: 1=0:HTTP OK, 2=0:RabbitMQ OK)
  --fault KIND          answer with a fault: silent, not-json, unknown-command,
                        numeric-code, no-reason, payload-type-2, wrong-receiver
  --burst N             send each answer N times
  --ignore-query T      leave status queries of type T unanswered (repeatable)
  --no-channel          do not serve the command channel
  --echo-port P         echo every UDP datagram on the first terminal's address and port
                        P (the floor for round-trip benchmarks)
Network ADB (TCP 5555 on each terminal's address; a small Android shell):
  --family F            hardware family: hik, dahua, ys, adtv, none (hik)
  --adb-fault KIND      silent (accept, never answer), refuse (no listener), auth
                        (demand a key)
  --adb-drop-after N    drop each ADB connection when it opens its N+1th stream
  --fail-install        pm install fails (INSTALL_FAILED_INSUFFICIENT_STORAGE)
  --install-keeps-old   pm install answers "Success" but leaves what was installed
  --home-lost-on-boot   each boot gives HOME back to the family's own launcher (shown
                        again and preferred), as some vendors' firmware does
  --padded-output MIB   every shell command's answer is followed by MIB MiB of padding,
                        as a hostile host that answers without measure
  --shell-delay MS      each shell command answers after MS milliseconds, as Android's
                        pm, dumpsys and cmd take their time (0)
  --campus-home         set up before: the campus launcher installed and preferred on
                        HOME, as a deploy leaves it
  --fail-clear          pm clear fails
  --screen WxH          the screen's size in pixels (1920x1080); screencap -p shows the
                        terminal's CMDB ID, address and what runs in front (its HOME)
  --black-screen        the screen is black (a display fault): every pixel black
  --endless-screencap   screencap writes without end
  --cut-screencap       screencap ends half-way through its PNG (a process killed
                        while it wrote), and exits as if all were well
  --broadcast-result N  am broadcast reports result=N (0)
  --package NAME[:CODE] a package installed from the start, of versionCode CODE (1)
                        (repeatable)
  --many-packages N     N further packages named zor.azevi.many.p<i> (of versionCode i),
                        as a terminal a careless build filled with them
  --without-package N   a package of the family's own that is missing (repeatable), such
                        as com.android.settings
  --adb-refuse SERVICE  close the ADB service at once: root, remount, sync (pull, push,
                        install), reboot, shell or exec (exec-out) (repeatable)
  --unauthorized        USB debugging is not yet allowed: a host that offers its key (the
                        adb tool) is held "unauthorized" until the command "authorize ID"
  --remount-fails       remount answers "remount failed: Operation not permitted" and
                        /system stays read-only (it is read-write only after a remount
                        as root, until the next reboot)
  --serial TEXT         ro.serialno (else "SIM" and the identifier's last 8 digits); ""
                        for a board that has none
  --reboot-refused      the shell's reboot answers "reboot: Operation not permitted" and
                        the terminal stays up, as where the shell user may not reboot
  --no-foreground-start am does not know start-foreground-service (Android 7 and older)
  --unannounced         a new terminal: not announced until the broadcast service
                        (net.kestrum.qvbs/.MDNSService) has been started on it
  --ignore-off-link-queries
                        leave mDNS queries from outside the terminals' own networks
                        unanswered, as many responders do (RFC 6762 11); by default
                        each terminal answers a query sent to its address from anywhere
  --lose-queries N      the first N mDNS queries sent to each terminal's own address
                        are lost on the way, as on a lossy classroom link
  --no-adb              do not serve network ADB
  --reboot-delay S      a reboot takes the terminal off the network (mDNS goodbye,
                        ADB and the command channel gone) for S seconds (5)
  --off-during-install  the power goes half-way through the first pm install (paced by
                        --install-speed): its connections vanish without a word, the
                        package is not installed, and the terminal boots anew, back after
                        --reboot-delay
  --install-speed MIBPS pm install takes half a second and a second for each MIBPS MiB
                        of the package, as a terminal's package manager verifies and
                        optimises it (at once)
  --home-settle S[-T]   after each boot the vendor's launcher shows on HOME for S seconds
                        (S to T, spread over the terminals) before the campus launcher,
                        where preferred, takes it back, as kiosk launchers do
  --drop-after S        every terminal is switched off S seconds after the start (a
                        terminal that drops off in the middle of the day)
Lines on the standard input make a terminal leave or come back, as a real one that is
unplugged or switched on again: "leave <identifier>", "return <identifier>"; its screen
goes black or lights up again with "black <identifier>", "lit <identifier>"; its user
allows USB debugging with "authorize <identifier>". Each
departure and return is printed: "left <identifier>", "returned <identifier>"; so is the
start of an unannounced terminal's broadcast service: "broadcasting <identifier>".
Stops on SIGINT or SIGTERM and then prints each terminal's Android state as
"state <identifier> <JSON>".
)";
}

// `args` must come without the program's name: reading starts at element 0, and a word that is no
// option is refused. With no arguments the defaults of SimOptions are returned as they are. When
// an option with a single value is repeated, the last one holds, while repeatable ones such as
// --package add up.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args) {
  SimOptions options;
  // Also catches what std::stoi, std::stod and their kin throw for text that is no number or is
  // out of range, so "--count abc" ends in the usage text and not in an uncaught exception.
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // Moves `i` on to the value, so the loop's own step then lands on the next option. Call it
      // just once for each value: a second call would swallow the following argument. `arg` was
      // bound before the move and still names the option, which the message relies on. The value
      // is taken whatever it looks like, so "--school --count" makes "--count" the school.
      const auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) {
          throw std::invalid_argument(arg + " needs a value");
        }
        return args[++i];
      };
      if (arg == "--count") {
        options.count = std::stoi(value());
        // Both ends are allowed: 1 and 60000 pass, 0 and 60001 are refused.
        if (options.count < 1 || options.count > 60000) {
          throw std::invalid_argument("--count must be 1 to 60000");
        }
      } else if (arg == "--first-address") {
        options.first_address = value();
      } else if (arg == "--id-base") {
        const std::string& hex = value();
        // Sixteen hex digits are exactly 64 bits, so the conversion below cannot overflow. Leading
        // zeros have to be written out: 255 is "00000000000000ff".
        if (hex.size() != 16) {
          throw std::invalid_argument("--id-base takes 16 hex digits");
        }
        options.id_base = std::stoull(hex, nullptr, 16);
      } else if (arg == "--school") {
        options.school_id = value();
      } else if (arg == "--cmdb-prefix") {
        options.cmdb_prefix = value();
      } else if (arg == "--version") {
        options.version = value();
      } else if (arg == "--device") {
        options.device = value();
      } else if (arg == "--port") {
        options.port = std::stoi(value());
      } else if (arg == "--ttl") {
        options.ttl = static_cast<std::uint32_t>(std::stoul(value()));
      } else if (arg == "--no-goodbye") {
        // Flags like this one take no value, so the next argument is read as an option of its own:
        // "--no-goodbye yes" fails on "yes".
        options.goodbye = false;
      } else if (arg == "--update-after") {
        // Read as a floating-point number, so 0.5 is half a second; the other options given in
        // seconds, --ttl apart, work the same way.
        options.update_after = std::stod(value());
      } else if (arg == "--devov") {
        options.devov = value();
      } else if (arg == "--instance-prefix") {
        options.instance_prefix = value();
      } else if (arg == "--status") {
        const std::string& spec = value();
        const auto equals = spec.find('=');
        // The search for the colon starts at the equals sign, so a colon inside the type is not
        // mistaken for the separator. For "1=0:HTTP OK" the signs are at 1 and 3, which gives type
        // "1", code "0" and text "HTTP OK". Later colons stay in the text.
        const auto colon = spec.find(':', equals);
        // When there is no equals sign, the search for the colon starts past the end and fails
        // too, so nothing is cut at a false position.
        if (equals == std::string::npos || colon == std::string::npos) {
          throw std::invalid_argument("--status takes TYPE=CODE:TEXT");
        }
        // Keyed by type, so a later --status for the same type replaces the earlier answer.
        options.channel.status[spec.substr(0, equals)] = {
            spec.substr(equals + 1, colon - equals - 1), spec.substr(colon + 1)};
      } else if (arg == "--fault") {
        const auto fault = parse_fault(value());
        if (!fault) {
          // value() has already moved `i`, so args[i] is here the rejected kind, not "--fault".
          throw std::invalid_argument("unknown --fault " + args[i]);
        }
        options.channel.fault = *fault;
      } else if (arg == "--burst") {
        options.channel.burst = std::stoi(value());
      } else if (arg == "--ignore-query") {
        options.channel.ignored.insert(value());
      } else if (arg == "--echo-port") {
        options.echo_port = std::stoi(value());
      } else if (arg == "--family") {
        options.family = value();
        // Checked after it is stored, which does no harm: the throw leads to an empty result and
        // the options are discarded.
        if (options.family != "hik" && options.family != "dahua" && options.family != "ys" &&
            options.family != "adtv" && options.family != "none") {
          throw std::invalid_argument("unknown --family " + options.family);
        }
      } else if (arg == "--adb-fault") {
        // There is one fault at a time; a second --adb-fault replaces the first.
        const std::string& kind = value();
        if (kind == "silent") {
          options.adb.fault = AdbBehaviour::Fault::silent;
        } else if (kind == "refuse") {
          options.adb.fault = AdbBehaviour::Fault::refuse;
        } else if (kind == "auth") {
          options.adb.fault = AdbBehaviour::Fault::auth;
        } else {
          throw std::invalid_argument("unknown --adb-fault " + kind);
        }
      } else if (arg == "--adb-drop-after") {
        options.adb.drop_after = std::stoi(value());
      } else if (arg == "--fail-install") {
        options.fail_install = true;
      } else if (arg == "--install-keeps-old") {
        options.install_keeps_old = true;
      } else if (arg == "--home-lost-on-boot") {
        options.home_lost_on_boot = true;
      } else if (arg == "--shell-delay") {
        // Converted first and checked after, so 0 passes and -1 is refused with a message that
        // names the option.
        options.adb.shell_delay = std::chrono::milliseconds(std::stoi(value()));
        if (options.adb.shell_delay.count() < 0)
          throw std::invalid_argument("--shell-delay must not be negative");
      } else if (arg == "--campus-home") {
        options.campus_home = true;
      } else if (arg == "--screen") {
        const std::string size = value();
        // Only a small x separates the two: "1280x720" splits at 4 into 1280 and 720.
        const auto x = size.find('x');
        if (x == std::string::npos)
          throw std::invalid_argument("--screen takes WIDTHxHEIGHT");
        options.screen_width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
        options.screen_height = static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)));
        // The same limits as in render_screen, which throws outside them. Checking here reports a
        // bad size at the start and not when a screen is first drawn; a change to one place needs
        // the same in the other.
        if (options.screen_width < 320 || options.screen_height < 240 ||
            options.screen_width > 8192 || options.screen_height > 8192) {
          throw std::invalid_argument("--screen: from 320x240 to 8192x8192");
        }
      } else if (arg == "--black-screen") {
        options.black_screen = true;
      } else if (arg == "--endless-screencap") {
        options.endless_screencap = true;
      } else if (arg == "--cut-screencap") {
        options.cut_screencap = true;
      } else if (arg == "--fail-clear") {
        options.fail_clear = true;
      } else if (arg == "--broadcast-result") {
        // Negative numbers are accepted here, since the result is any int.
        options.broadcast_result = std::stoi(value());
      } else if (arg == "--package") {
        // Kept whole, with its optional ":CODE" still attached, and in the order given; the name
        // and the code are not separated here.
        options.packages.push_back(value());
      } else if (arg == "--padded-output") {
        // From MiB to bytes: 2 becomes 2097152.
        options.adb.padded_output = std::stoul(value()) * 1024 * 1024;
      } else if (arg == "--many-packages") {
        options.many_packages = std::stoul(value());
      } else if (arg == "--without-package") {
        options.without.push_back(value());
      } else if (arg == "--adb-refuse") {
        const std::string& service = value();
        // The names are compared exactly and in small letters. A new service has to be added to
        // this list before --adb-refuse accepts it.
        if (service != "root" && service != "remount" && service != "sync" && service != "reboot" &&
            service != "shell" && service != "exec") {
          throw std::invalid_argument("unknown --adb-refuse " + service);
        }
        options.adb.refused.insert(service);
      } else if (arg == "--remount-fails") {
        options.remount_fails = true;
      } else if (arg == "--serial") {
        options.serial = value();
      } else if (arg == "--reboot-refused") {
        options.reboot_refused = true;
      } else if (arg == "--unauthorized") {
        options.unauthorized = true;
      } else if (arg == "--no-foreground-start") {
        // A flag that clears its field, as --no-goodbye, --no-adb and --no-channel do; the other
        // flags set theirs.
        options.foreground_start = false;
      } else if (arg == "--unannounced") {
        options.unannounced = true;
      } else if (arg == "--ignore-off-link-queries") {
        options.ignore_off_link_queries = true;
      } else if (arg == "--lose-queries") {
        options.lost_queries = std::stoi(value());
        if (options.lost_queries < 0)
          throw std::invalid_argument("--lose-queries must not be negative");
      } else if (arg == "--reboot-delay") {
        options.reboot_delay = std::stod(value());
        if (options.reboot_delay < 0) {
          throw std::invalid_argument("--reboot-delay must not be negative");
        }
      } else if (arg == "--off-during-install") {
        options.off_during_install = true;
      } else if (arg == "--install-speed") {
        options.install_mib_per_s = std::stod(value());
        if (options.install_mib_per_s < 0)
          throw std::invalid_argument("--install-speed must not be negative");
      } else if (arg == "--home-settle") {
        const std::string& span = value();
        const auto dash = span.find('-');
        // Without a dash, `dash` is npos and substr takes the whole text, so "5" gives 5 for both
        // ends; "5-12" gives 5 and 12. A leading minus counts as the dash and leaves nothing
        // before it, so std::stod throws and "-3" is refused before the check below.
        options.home_settle_min = std::stod(span.substr(0, dash));
        options.home_settle_max =
            dash == std::string::npos ? options.home_settle_min : std::stod(span.substr(dash + 1));
        // Equal ends are allowed, which the form with a single number needs. A negative T fails
        // here too, being below S.
        if (options.home_settle_min < 0 || options.home_settle_max < options.home_settle_min)
          throw std::invalid_argument("--home-settle takes S or S-T, 0 <= S <= T");
      } else if (arg == "--drop-after") {
        // An optional, so that 0, a drop right at the start, differs from the option not being
        // given.
        options.drop_after = std::stod(value());
        if (*options.drop_after < 0)
          throw std::invalid_argument("--drop-after must not be negative");
      } else if (arg == "--no-adb") {
        options.serve_adb = false;
      } else if (arg == "--no-channel") {
        options.serve_channel = false;
      } else if (arg == "--help" || arg == "-h") {
        // Acts as soon as it is reached: arguments after it are not read, but a bad one before it
        // has already ended in an error. The empty result is the same as after an error, so the
        // caller cannot tell the two apart by it.
        std::cout << sim_usage();
        return std::nullopt;
      } else {
        // A misspelt option ends here, and so does a stray word, such as a second value after an
        // option that takes one.
        throw std::invalid_argument("unknown option " + arg);
      }
    }
  } catch (const std::exception& e) {
    // For a failed number conversion the message is the standard library's own and need not name
    // the option.
    std::cerr << "terminal-sim: " << e.what() << "\n" << sim_usage();
    return std::nullopt;
  }
  return options;
}

// Builds the text from its arguments alone and keeps nothing. `index` counts from 0.
std::string describe_terminal(const SimOptions& options, const std::string& ip,
                              const std::string& uuid, int index) {
  // Given with --devov, the text is returned untouched and need not be JSON. The address, uuid and
  // index play no part then, so every terminal described with these options gets the same text.
  if (options.devov) {
    return *options.devov;
  }
  // the device side writes compact JSON with its own member order
  nlohmann::ordered_json record;
  // ordered_json writes members in the order they are first assigned, so the order of these lines
  // is the order on the wire. The plain json type would sort them by name and put "cmdb_id" first.
  record["uuid"] = uuid;
  record["ip"] = ip;
  // Goes out as a JSON number, without quotes, unlike the members around it.
  record["port"] = options.port;
  record["school_id"] = options.school_id;
  // Numbered from 1: with the prefix "CMDB-", index 0 gives "CMDB-1" and index 41 "CMDB-42".
  record["cmdb_id"] = options.cmdb_prefix + std::to_string(index + 1);
  record["version"] = options.version;
  record["device"] = options.device;
  // Without an indent argument, dump writes one line with no spaces between members. It throws
  // when a string is not valid UTF-8, and the handler in parse_sim_options does not cover this
  // call, so the exception reaches the caller.
  return record.dump();
}
