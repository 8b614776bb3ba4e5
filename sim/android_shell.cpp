/*
 * Interprets the shell lines sent to a simulated Android terminal and keeps their effects in the
 * AndroidState passed to it. run_shell() splits a line into pipeline stages and run_stage() picks
 * each command by its words, handing it the previous stage's output. There are no exit codes: a
 * failure shows in the text alone. Commands meet through the state: an install adds the package
 * that hiding, starting and HOME selection look for, and reboot() takes root and the writable
 * system away again. Pushed files land in the same file map that cat, rm and pm install use.
 */
#include "android_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "lib/apk/apk_manifest.h"
#include "lib/md5.h"

namespace {

// The launchers the terminals know, by package: the activity that answers HOME.
const std::map<std::string, std::string>& home_components() {
  // Built on first use, so it is ready even if another global's initialiser asks for it.
  static const std::map<std::string, std::string> components = {
      {"com.android.launcher3", "com.android.launcher3/.Launcher"},
      {"com.ys.yslauncher", "com.ys.yslauncher/.MainActivity"},
      {"com.softwinner.launcher", "com.softwinner.launcher/.Launcher"},
      {"ved.adado.diravidi", "ved.adado.diravidi/net.kestrum.launcher.HomeActivity"},
  };
  return components;
}

// "com.ys.yslauncher/.MainActivity" gives "com.ys.yslauncher". A name without a slash comes back
// whole.
std::string package_of(const std::string& component) {
  return component.substr(0, component.find('/'));
}

}  // namespace

// Builds a terminal's first state. The families differ in a few properties and in their launcher;
// an unknown family name gives the generic terminal.
AndroidState make_android_state(const std::string& family) {
  AndroidState state;
  auto& p = state.properties;
  p["ro.build.version.release"] = "7.1.2";
  p["ro.build.version.sdk"] = "25";
  p["ro.product.model"] = "campus-terminal";
  p["ro.build.host"] = "builder";
  p["ro.product.brand"] = "generic";
  p["ro.product.manufacturer"] = "generic";
  p["persist.sys.timezone"] = "Asia/Shanghai";
  p["sys.boot_completed"] = "1";
  if (family == "hik") {
    p["ro.product.brand"] = "hikvision";
    p["ro.product.manufacturer"] = "hikvision";
  } else if (family == "dahua") {
    p["ro.product.brand"] = "dahua";
    p["ro.product.manufacturer"] = "dahua";
  } else if (family == "ys") {
    p["ro.build.host"] = "ys-build-07";
  } else if (family == "adtv") {
    // This package has no entry in home_components(), so resolve_home() doesn't count it among the
    // candidates.
    state.packages.insert("com.adtv.launcher");
  }
  for (const char* package : {"android", "com.android.settings", "com.android.shell"}) {
    state.packages.insert(package);
  }
  // the family's own launcher: the box's (adtv), the vendor's (ys), else Android's
  const std::string vendor = family == "ys"     ? "com.ys.yslauncher"
                             : family == "adtv" ? "com.softwinner.launcher"
                                                : "com.android.launcher3";
  state.packages.insert(vendor);
  // at() throws for a launcher missing from the table, so a new family's launcher needs an entry
  // there.
  state.vendor_home = home_components().at(vendor);
  state.home_activity = state.vendor_home;
  // Written after the family's changes, because reboot() copies this file back over the properties
  // and the two have to agree.
  state.files[SYSTEM_PROPERTIES] = "ro.build.host=" + p["ro.build.host"] + "\n";
  return state;
}

// Reboots at once, with no pause. What a device holds in memory goes (root, the remount, most
// services), while files, packages and settings stay. The hook is called last, so it sees the
// state after the boot.
void reboot(AndroidState& state) {
  ++state.reboots;
  // Restarts the clock behind /proc/uptime and behind the home_settle period in resolve_home().
  state.booted = std::chrono::steady_clock::now();
  state.root = false;
  state.system_writable = false;
  // of the running services only the broadcast service comes back: it starts at boot
  std::erase_if(state.running_services, [](const std::string& component) {
    return component != "net.kestrum.qvbs/.MDNSService";
  });
  // An edited properties file takes effect here, not when it is written. Keys that the file
  // doesn't list keep their values.
  const auto file = state.files.find(SYSTEM_PROPERTIES);
  if (file != state.files.end()) {
    std::istringstream lines(file->second);
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      // Splits at the first '=', so "a=b=c" sets a to "b=c". Comments, lines without '=' and lines
      // with an empty key are passed over.
      if (equals != std::string::npos && equals > 0 && line[0] != '#')
        state.properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  // The vendor's launcher is unhidden as well as chosen, since resolve_home() would pass over a
  // hidden one.
  if (state.home_lost_on_boot) {
    state.hidden.erase(package_of(state.vendor_home));
    state.home_activity = state.vendor_home;
  }
  if (state.on_reboot)
    state.on_reboot();
}

// Finds the component that answers HOME: the chosen one if its package is installed and not
// hidden, else a known launcher that is. A single candidate wins, several give Android's chooser,
// none gives an empty string. For home_settle after a reboot the vendor's launcher takes the place
// of any result but the empty one.
std::string resolve_home(const AndroidState& state) {
  const auto shown = [&](const std::string& package) {
    return state.packages.count(package) > 0 && state.hidden.count(package) == 0;
  };
  std::string resolved;
  if (!state.home_activity.empty() && shown(package_of(state.home_activity))) {
    resolved = state.home_activity;
  } else {
    std::vector<std::string> candidates;
    for (const auto& [package, component] : home_components()) {
      if (shown(package))
        candidates.push_back(component);
    }
    // A ys terminal with its own launcher hidden and ved.adado.diravidi installed has one
    // candidate left, which wins without having been chosen.
    if (!candidates.empty())
      resolved = candidates.size() == 1 ? candidates.front()
                                        : "android/com.android.internal.app.ResolverActivity";
  }
  // the firmware starts its own launcher at boot; a kiosk launcher takes HOME back later
  if (state.reboots > 0 && state.home_settle.count() > 0 && !state.vendor_home.empty() &&
      !resolved.empty() && std::chrono::steady_clock::now() - state.booted < state.home_settle)
    return state.vendor_home;
  return resolved;
}

// Estimates an install's time without running it: 500 ms plus the size over the set rate, so 30
// MiB at 10 MiB/s gives 3500 ms. Other commands, a rate of 0 or less and a line that can't be
// split give 0. A missing file costs the 500 ms alone.
std::chrono::milliseconds shell_duration(const AndroidState& state, const std::string& line) {
  if (state.install_mib_per_s <= 0 || (line.find("pm install") == std::string::npos &&
                                       line.find("cmd package install") == std::string::npos))
    return std::chrono::milliseconds(0);
  // the package's path as the shell reads it (the tool quotes it)
  std::vector<std::vector<std::string>> stages;
  try {
    stages = split_pipeline(line);
  } catch (const std::invalid_argument&) {
    return std::chrono::milliseconds(0);
  }
  if (stages.empty() || stages.front().empty())
    return std::chrono::milliseconds(0);
  // The last word of the first stage is the path, the same word that pm() installs from.
  const auto file = state.files.find(stages.front().back());
  const double mib =
      file == state.files.end() ? 0 : static_cast<double>(file->second.size()) / (1 << 20);
  return std::chrono::milliseconds(500 + static_cast<long>(mib / state.install_mib_per_s * 1000));
}

// Directories exist only through the files below them, so an empty one can't be represented. The
// map is sorted: if any file lies under the prefix, the first key not less than it is such a file.
// Trailing slashes don't matter.
bool is_directory(const AndroidState& state, std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path == "/")
    return true;
  // The slash keeps "/data/app" from matching a file named "/data/app2.apk".
  const std::string prefix = path + "/";
  const auto next = state.files.lower_bound(prefix);
  return next != state.files.end() && next->first.starts_with(prefix);
}

// Stores the content, replacing a file already there, and returns the reason if it can't; the
// state is then unchanged. Parent directories need no creating, as is_directory() derives them
// from the paths.
std::optional<std::string> store_file(AndroidState& state, const std::string& path,
                                      std::string content) {
  if (path.starts_with("/system/") && !state.system_writable)
    return "couldn't create file: Read-only file system";
  if (is_directory(state, path))
    return "couldn't create file: Is a directory";
  state.files[path] = std::move(content);
  return std::nullopt;
}

// Splits a line into words and pipe stages and resolves quotes and backslashes. Nothing is
// expanded, and characters such as ';', '&' and '>' are ordinary. "pm list packages | grep 'a b'"
// gives {pm, list, packages} and {grep, a b}. There is at least one stage, but a stage may have no
// words. An unclosed quote throws std::invalid_argument.
std::vector<std::vector<std::string>> split_pipeline(const std::string& line) {
  std::vector<std::vector<std::string>> stages(1);
  std::string word;
  // Kept apart from `word` being empty, so that a quoted empty string still counts as a word.
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) {
      stages.back().push_back(word);
      word.clear();
      in_word = false;
    }
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const auto close = line.find('\'', i + 1);
      if (close == std::string::npos)
        throw std::invalid_argument("unterminated quote");
      // Nothing is special between single quotes, not even a backslash. The text joins the word in
      // progress, so a'b c'd is one word.
      word += line.substr(i + 1, close - i - 1);
      in_word = true;
      i = close;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= line.size())
          throw std::invalid_argument("unterminated quote");
        if (line[i] == '"')
          break;
        // Only before these four characters does a backslash vanish inside double quotes; before
        // others, as in "a\n", it stays in the word.
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' ||
             line[i + 1] == '`')) {
          ++i;
        }
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      // A backslash that ends the line has nothing to escape and is taken as an ordinary character
      // by the last branch.
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      end_word();
    } else if (c == '|') {
      // The word is ended first, or it would land in the stage after the pipe. This also lets
      // "a|b" work without spaces.
      end_word();
      stages.emplace_back();
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no separator behind it to end it.
  end_word();
  return stages;
}

namespace {

std::string getprop(const AndroidState& state, const std::vector<std::string>& args) {
  if (args.size() > 1) {
    const auto it = state.properties.find(args[1]);
    // An unknown property prints an empty line, not an error, so it looks the same as one with an
    // empty value.
    return it == state.properties.end() ? "\n" : it->second + "\n";
  }
  std::string out;
  for (const auto& [key, value] : state.properties) {
    out += "[" + key + "]: [" + value + "]\n";
  }
  return out;
}

// grep with one or more patterns (each -e adds one): the lines holding any of them.
std::string grep(const std::string& input, const std::vector<std::string>& args) {
  std::vector<std::string> patterns;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Both "-e WORD" and a bare word add a pattern; other options are skipped without effect.
    // Patterns are matched as plain text, not as regular expressions.
    if (args[i] == "-e" && i + 1 < args.size()) {
      patterns.push_back(args[++i]);
    } else if (args[i].empty() || args[i][0] != '-') {
      patterns.push_back(args[i]);
    }
  }
  std::istringstream in(input);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (const auto& pattern : patterns) {
      if (line.find(pattern) != std::string::npos) {
        out += line + "\n";
        // Without the break, a line holding two of the patterns would come out twice.
        break;
      }
    }
  }
  return out;
}

// Carries out the package commands on the state and answers in the package manager's wording. The
// install checks run before anything is changed, so a failed install leaves the earlier version as
// it was.
std::string pm(AndroidState& state, const std::vector<std::string>& args) {
  if (args.size() >= 3 && args[1] == "list" && args[2] == "packages") {
    // "pm list packages [-u] [FILTER]": the names holding FILTER (hidden ones too)
    std::string filter;
    // The last word that isn't an option is the filter. With none it stays empty, and an empty
    // string is found in each name.
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (!args[i].starts_with('-'))
        filter = args[i];
    }
    std::string out;
    for (const auto& package : state.packages) {
      if (package.find(filter) != std::string::npos)
        out += "package:" + package + "\n";
    }
    return out;
  }
  if (args.size() >= 3 && args[1] == "install") {
    const std::string& path = args.back();
    if (state.fail_install) {
      return "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n";
    }
    if (state.files.find(path) == state.files.end()) {
      return "Failure [INSTALL_FAILED_INVALID_URI]\n";
    }
    // what is installed is what the package's manifest says
    const std::string& content = state.files[path];
    PackageManifest manifest;
    try {
      manifest = read_apk_manifest(content, path);
    } catch (const ManifestError&) {
      return "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed parse during installPackageLI: " +
             path + "]\n";
    }
    // Reports success but keeps the old version, so a host has to ask for the version to notice.
    if (state.install_keeps_old)
      return "Success\n";
    state.packages.insert(manifest.package);
    // This counts repeated installs, while the records below keep just the latest one.
    ++state.installs[manifest.package];
    state.installed_md5[manifest.package] = md5_hex(content);
    state.version_codes[manifest.package] = manifest.version_code;
    state.versions[manifest.package] = manifest.version_name;
    return "Success\n";
  }
  if (args.size() >= 3 && args[1] == "clear") {
    if (state.fail_clear || !state.packages.count(args[2])) {
      return "Failed\n";
    }
    state.cleared.push_back(args[2]);
    return "Success\n";
  }
  // Hiding leaves the package installed: resolve_home() skips it, but it can still be started or
  // cleared. For a package that isn't there, both commands report false.
  if (args.size() >= 3 && (args[1] == "hide" || args[1] == "unhide")) {
    const bool hide = args[1] == "hide";
    if (!state.packages.count(args[2])) {
      return "Package " + args[2] + " new hidden state: false\n";
    }
    if (hide) {
      state.hidden.insert(args[2]);
    } else {
      state.hidden.erase(args[2]);
    }
    return "Package " + args[2] + " new hidden state: " + (hide ? "true" : "false") + "\n";
  }
  return "Unknown command: " + (args.size() > 1 ? args[1] : std::string()) + "\n";
}

// am start, start-foreground-service, startservice, broadcast and force-stop, with the
// output wording of Android 7.
std::string am(AndroidState& state, const std::vector<std::string>& args) {
  // run_stage() calls am() only with at least two words, so the verb is there.
  const std::string& verb = args[1];
  // "package/.Class" names a component of an installed package
  const auto installed = [&](const std::string& component) {
    return state.packages.count(component.substr(0, component.find('/'))) > 0;
  };
  // The words after the verb, joined by single spaces. Quotes are gone by now, so a value holding
  // a space looks like two words.
  std::string intent;
  for (std::size_t i = 2; i < args.size(); ++i)
    intent += (i > 2 ? " " : "") + args[i];
  if (verb == "start") {
    // an explicit component of a package that is not there
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
      const std::string& component = args[i + 1];
      if (args[i] == "-n" && !installed(component)) {
        return "Starting: Intent { cmp=" + component + " }\nError: Activity class {" + component +
               "} does not exist.\n";
      }
    }
    // Activities and services share this list, in the order they were started. A start without -n
    // names no component to check, so it is recorded as it stands.
    state.started.push_back(intent);
    return "Starting: Intent { " + intent + " }\n";
  }
  // Android 8 brought this verb. With foreground_start off, the terminal answers like an older
  // one, and a host has to use startservice.
  if (verb == "start-foreground-service" && !state.foreground_start) {
    return "Error: Unknown command: start-foreground-service\n";
  }
  if (verb == "start-foreground-service" || verb == "startservice") {
    // The component is the last word, so options have to precede it. With fewer than three words
    // that would be the verb itself, hence the size test below.
    const std::string& component = args.back();
    if (args.size() < 3 || !installed(component)) {
      return "Error: Not found; no service started.\n";
    }
    state.started.push_back(intent);
    state.running_services.insert(component);
    // Called after the service is recorded, so the hook finds it among the running ones.
    if (state.on_service_started)
      state.on_service_started(component);
    return "Starting service: Intent { " + intent + " }\n";
  }
  if (verb == "broadcast") {
    // like Android, the output names the action but never the extras' values
    state.broadcasts.emplace_back(args.begin() + 2, args.end());
    std::string action;
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
      if (args[i] == "-a")
        action = args[i + 1];
    }
    return "Broadcasting: Intent { act=" + action + " flg=0x400000 (has extras) }\n" +
           "Broadcast completed: result=" + std::to_string(state.broadcast_result) + "\n";
  }
  if (verb == "force-stop") {
    return "";
  }
  return "Unknown command: " + verb + "\n";
}

// "ip addr [show]" (with or without -4): loopback and the Ethernet port, in iproute2's form.
std::string ip_addr(const AndroidState& state) {
  std::string out =
      "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default\n"
      "    inet 127.0.0.1/8 scope host lo\n"
      "       valid_lft forever preferred_lft forever\n";
  // Without an address only loopback is listed, as on a terminal with no network.
  if (!state.address.empty()) {
    out +=
        "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default "
        "qlen 1000\n"
        "    inet " +
        state.address +
        "/24 brd 0.0.0.0 scope global eth0\n"
        "       valid_lft forever preferred_lft forever\n";
  }
  return out;
}

// "dumpsys activity services PACKAGE": the package's running services, as Android 7 words
// them, or "(nothing)".
std::string running_services(const AndroidState& state, const std::string& package) {
  std::string out = "ACTIVITY MANAGER SERVICES (dumpsys activity services)\n";
  std::string records;
  for (const auto& component : state.running_services) {
    // The whole package name has to match, so a package whose name merely begins the same isn't
    // listed.
    if (component.substr(0, component.find('/')) == package) {
      records += "  * ServiceRecord{5f3a2c1 u0 " + component + "}\n    intent={cmp=" + component +
                 "}\n    packageName=" + package + "\n";
    }
  }
  if (records.empty())
    return out + "  (nothing)\n";
  return out + "  User 0 active services:\n" + records;
}

// "logcat -d [-t N]": the log's last N lines (all without -t). A terminal's log holds a
// day's worth of system chatter, and what its apps wrote, the campus app's receipt of each
// init included (as such apps do, with the value it was sent).
std::string logcat(AndroidState& state, const std::vector<std::string>& args) {
  std::size_t wanted = std::string::npos;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    // A value that isn't a number becomes 0 through atoi() and a negative one is raised to 0; both
    // give empty output. npos means that no limit was asked for.
    if (args[i] == "-t")
      wanted = static_cast<std::size_t>(std::max(0, std::atoi(args[i + 1].c_str())));
  }
  // The chatter is made on the first call and kept in the state, so later calls show the same
  // lines without building them again.
  if (state.logcat.empty()) {
    static const char* const tags[] = {
        "ActivityManager", "PackageManager", "WifiStateMachine", "PowerManagerService",
        "QovanLauncher",   "chatty",         "BatteryService",   "ConnectivityService"};
    static const char* const texts[] = {
        "Start proc 1873:com.android.settings/1000 for service com.android.settings/.Service",
        "uid=10057(ved.adado.diravidi) expire 3 lines",
        "Screen on: reason=POWER_BUTTON, wakefulness changed",
        "NetworkAgentInfo [WIFI () - 102] validation passed",
        "getTopApp: ved.adado.diravidi/net.kestrum.launcher.HomeActivity",
        "level:85, scale:100, status:2, health:2, present:true, voltage:4212, temperature:312",
        "Killing 2231:com.android.browser/u0a41 (adj 906): empty #17",
        "Slow operation: 112ms so far, now at startProcess: done starting proc!"};
    std::string log;
    log.reserve(state.logcat_lines * 120);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < state.logcat_lines; ++i) {
      // A linear congruential generator with a fixed start, so the log is the same in each run.
      // Its unsigned overflow wraps by definition. Its low bits repeat in short cycles, which is
      // why the choice below uses higher ones.
      seed = seed * 1103515245u + 12345u;
      const auto pick = (seed >> 16) % 8;
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "12-17 %02zu:%02zu:%02zu.%03zu  %4u  %4u %c ",
                    8 + i / 36000 % 10, i / 600 % 60, i / 10 % 60, i * 7 % 1000,
                    600 + (seed >> 8) % 3000, 600 + (seed >> 4) % 3000, "IDWVE"[pick % 5]);
      log += std::string(stamp) + tags[pick] + ": " + texts[(pick + i) % 8] + "\n";
    }
    state.logcat = std::move(log);
  }
  // A copy, so the broadcasts are added afresh on each call and the kept chatter stays free of
  // them.
  std::string log = state.logcat;
  for (const auto& broadcast : state.broadcasts) {
    std::string line = "12-17 18:00:00.000  2410  2410 I QovanInit: received";
    // "--es KEY VALUE" becomes " KEY=VALUE" in the line. The bound keeps both words after the
    // option in range, even for a broadcast without words.
    for (std::size_t i = 0; i + 2 < broadcast.size(); ++i) {
      if (broadcast[i] == "--es")
        line += " " + broadcast[i + 1] + "=" + broadcast[i + 2];
    }
    log += line + "\n";
  }
  if (wanted == std::string::npos)
    return log;
  // the last `wanted` lines: after the newline that ends the line before them
  std::size_t at = log.size();
  // Walks back from the end. The first newline met ends the last line itself, so the walk stops at
  // newline number wanted + 1: with three lines and 2 wanted, after the first line's newline. A
  // shorter log is returned whole.
  for (std::size_t newlines = 0; at > 0; --at) {
    if (log[at - 1] == '\n' && newlines++ == wanted)
      break;
  }
  return log.substr(at);
}

// Runs one command and returns its output; grep alone reads `input`. The first test that fits
// wins, so special forms must stand before general ones with the same name. A name or set of words
// that fits no test ends at the shell's "not found".
std::string run_stage(AndroidState& state, const std::vector<std::string>& args,
                      const std::string& input) {
  // An empty stage prints nothing, so "getprop |" gives no output at all.
  if (args.empty())
    return "";
  const std::string& name = args[0];
  if (name == "getprop")
    return getprop(state, args);
  if (name == "grep")
    return grep(input, args);
  if (name == "pm")
    return pm(state, args);
  if (name == "echo") {
    std::string out;
    for (std::size_t i = 1; i < args.size(); ++i)
      out += (i > 1 ? " " : "") + args[i];
    return out + "\n";
  }
  if (name == "rm") {
    // Options are tried as file names too; erasing a key that isn't in the map does nothing, so
    // "rm -f" works and a missing file is no error.
    for (std::size_t i = 1; i < args.size(); ++i)
      state.files.erase(args[i]);
    return "";
  }
  if (name == "reboot") {
    if (state.reboot_refused)
      return "reboot: Operation not permitted\n";
    reboot(state);
    return "";
  }
  if (name == "input") {
    if (args.size() >= 3 && args[1] == "keyevent") {
      state.key_events.push_back(std::atoi(args[2].c_str()));
    }
    return "";
  }
  if (name == "am" && args.size() > 1)
    return am(state, args);
  // The word is looked for anywhere, as options such as -4 may stand before it.
  if (name == "ip" && std::find(args.begin(), args.end(), "addr") != args.end())
    return ip_addr(state);
  if (name == "dumpsys" && args.size() == 4 && args[1] == "activity" && args[2] == "services")
    return running_services(state, args[3]);
  // Must come before the single-package form, which would take "packages" for a package's name.
  if (name == "dumpsys" && args.size() == 3 && args[1] == "package" && args[2] == "packages") {
    // every package's block, as the package manager's "Packages:" section lists them
    std::string out = "Packages:\n";
    for (const auto& package : state.packages) {
      const auto version = state.versions.find(package);
      const auto code = state.version_codes.find(package);
      // Where no version is recorded, code 1 and name 1.0 are shown.
      out += "  Package [" + package + "] (5e1a3c2):\n    userId=10057\n    versionCode=" +
             std::to_string(code == state.version_codes.end() ? 1 : code->second) +
             " minSdk=19 targetSdk=25\n    versionName=" +
             (version == state.versions.end() ? std::string("1.0") : version->second) + "\n";
    }
    return out;
  }
  if (name == "dumpsys" && args.size() >= 3 && args[1] == "package") {
    // an excerpt of the package manager's dump: the package and its version
    if (!state.packages.count(args[2]))
      return "Unable to find package: " + args[2] + "\n";
    const auto version = state.versions.find(args[2]);
    const auto code = state.version_codes.find(args[2]);
    return "Packages:\n  Package [" + args[2] + "] (5e1a3c2):\n    userId=10057\n" +
           "    versionCode=" +
           std::to_string(code == state.version_codes.end() ? 1 : code->second) +
           " minSdk=19 targetSdk=25\n    versionName=" +
           (version == state.versions.end() ? std::string("1.0") : version->second) + "\n";
  }
  if (name == "cmd" && args.size() >= 4 && args[1] == "package" && args[2] == "set-home-activity") {
    // Only the package is checked, not the class after the slash. A hidden package is accepted
    // too; resolve_home() then passes it over.
    const std::string package = args[3].substr(0, args[3].find('/'));
    if (!state.packages.count(package)) {
      return "Error: Unknown package: " + package + "\n";
    }
    state.home_activity = args[3];
    return "Success\n";
  }
  if (name == "cmd" && args.size() >= 3 && args[1] == "package" && args[2] == "resolve-activity") {
    // Android 7's brief form for the MAIN/HOME intent: the match, then the component
    bool home = false;
    // Only a query for the HOME category is resolved; others get "No activity found".
    for (std::size_t i = 3; i + 1 < args.size(); ++i)
      home = home || (args[i] == "-c" && args[i + 1] == "android.intent.category.HOME");
    const std::string component = home ? resolve_home(state) : "";
    if (component.empty())
      return "No activity found\n";
    return "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" +
           component + "\n";
  }
  if (name == "settings" && args.size() >= 4 && args[2] == "system") {
    // "settings get system KEY" prints the value or "null"; "settings put system KEY VALUE"
    if (args[1] == "get") {
      const auto found = state.system_settings.find(args[3]);
      return (found == state.system_settings.end() ? std::string("null") : found->second) + "\n";
    }
    // Exactly five words: a value with spaces has to be quoted, or the command isn't recognised.
    if (args[1] == "put" && args.size() == 5) {
      state.system_settings[args[3]] = args[4];
      // system_settings keeps the latest value of a key, settings_put each write in order.
      state.settings_put.push_back(args[3] + "=" + args[4]);
      return "";
    }
  }
  if (name == "logcat")
    return logcat(state, args);
  if (name == "dumpsys" && args.size() == 2 && args[1] == "battery") {
    // Only the level comes from the state; the other figures are fixed.
    return "Current Battery Service state:\n  AC powered: true\n  USB powered: false\n"
           "  Wireless powered: false\n  Max charging current: 0\n  status: 2\n  health: 2\n"
           "  present: true\n  level: " +
           std::to_string(state.battery_level) +
           "\n  scale: 100\n  voltage: 4212\n  temperature: 312\n  technology: Li-ion\n";
  }
  if (name == "dumpsys" && args.size() == 2 && args[1] == "meminfo") {
    std::string out =
        "Applications Memory Usage (in Kilobytes):\nUptime: 8312456 Realtime: 8312456\n\n"
        "Total PSS by process:\n";
    // The sizes follow from the pid alone, so they repeat as long as the packages stay the same.
    // The first is 20000 + 612 * 37 = 42644K.
    int pid = 612;
    for (const auto& package : state.packages) {
      out += "     " + std::to_string(20000 + (pid * 37) % 90000) + "K: " + package + " (pid " +
             std::to_string(pid) + ")\n";
      ++pid;
    }
    return out +
           "\nTotal RAM: 2049012K (status normal)\n Free RAM: 1034516K (  312816K cached pss +"
           "   601784K cached kernel +   119916K free)\n Used RAM:  855284K (  623960K used pss +"
           "   231324K kernel)\n Lost RAM:  159212K\n";
  }
  if (name == "df" && args.size() == 1) {
    // With 16000000 KiB in all and 4000000 free, 12000000 are used and the share is 75%, rounded
    // down. max() avoids a division by zero for a size of 0.
    const auto used = state.data_kib - state.data_free_kib;
    return "Filesystem       1K-blocks    Used Available Use% Mounted on\n"
           "tmpfs              1003656     548   1003108   1% /dev\n"
           "/dev/block/dm-1    2031440 1721356    293700  86% /system\n"
           "/dev/block/dm-0 " +
           std::to_string(state.data_kib) + " " + std::to_string(used) + " " +
           std::to_string(state.data_free_kib) + " " +
           std::to_string(used * 100 / std::max<std::uint64_t>(state.data_kib, 1)) +
           "% /data\n/dev/fuse       " + std::to_string(state.data_kib) + " " +
           std::to_string(used) + " " + std::to_string(state.data_free_kib) + " " +
           std::to_string(used * 100 / std::max<std::uint64_t>(state.data_kib, 1)) +
           "% /storage/emulated\n";
  }
  if (name == "screencap") {
    if (args.size() == 2 && args[1] == "-p") {
      std::string png = screencap_png(state);
      // Halves this copy only; the picture kept in the state stays whole.
      if (state.cut_screencap)
        png.resize(png.size() / 2);
      return png;
    }
    return "usage: screencap [-hp] [-d display-id] [FILENAME]\n";
  }
  // Worked out on each call from the time of the last boot, so it must come before the general
  // cat, which looks in the file map.
  if (name == "cat" && args.size() > 1 && args[1] == "/proc/uptime") {
    // seconds since boot, and the idle time of all cores
    const double up =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.booted).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f\n", up, up * 3.7);
    return text;
  }
  if (name == "df" && args.size() > 1 && args[1] == "/data") {
    // Android 7's toybox
    const auto used = state.data_kib - state.data_free_kib;
    return "Filesystem       1K-blocks    Used Available Use% Mounted on\n"
           "/dev/block/dm-0 " +
           std::to_string(state.data_kib) + " " + std::to_string(used) + " " +
           std::to_string(state.data_free_kib) + " " +
           std::to_string(used * 100 / std::max<std::uint64_t>(state.data_kib, 1)) + "% /data\n";
  }
  if (name == "cat" && args.size() > 1) {
    const auto it = state.files.find(args[1]);
    return it == state.files.end() ? "cat: " + args[1] + ": No such file or directory\n"
                                   : it->second;
  }
  return "/system/bin/sh: " + name + ": not found\n";
}

}  // namespace

// Returns the current screen as a PNG, rendered again only when something in it has changed. If no
// activity is set, the label follows resolve_home(), so an install, a hide or a reboot can change
// the picture by itself.
std::string screencap_png(AndroidState& state) {
  // A copy, so the label worked out below isn't stored and HOME is resolved anew on the next call.
  ScreenContent shown = state.screen;
  if (shown.activity.empty()) {
    const std::string home = resolve_home(state);
    if (home.empty())
      shown.activity = "NO HOME";
    else if (home.find("ResolverActivity") != std::string::npos)
      shown.activity = "CHOOSE HOME APP";
    else if (home.starts_with("ved.adado.diravidi/"))
      shown.activity = "QOVANLAUNCHER";
    else
      shown.activity = home.substr(0, home.find('/'));
  }
  // Whatever the picture shows has to be part of this key, or a change to it would go on returning
  // the old picture. The newlines keep neighbouring fields apart: "ab" and "c" differ from "a" and
  // "bc".
  const std::string key = shown.title + '\n' + shown.subtitle + '\n' + shown.activity + '\n' +
                          shown.code + '\n' + (shown.black ? "black" : "lit") + '\n' +
                          std::to_string(shown.width) + 'x' + std::to_string(shown.height);
  if (key != state.screen_png_of || state.screen_png.empty()) {
    state.screen_png = encode_png(render_screen(shown), shown.width, shown.height);
    state.screen_png_of = key;
  }
  return state.screen_png;
}

// Records the line before splitting it, so one with an unclosed quote is in the list too. Stages
// run one after another, each to its end, and the last one's output is the result: in "getprop |
// grep sdk", grep gets the full property list and returns the lines with "sdk".
std::string run_shell(AndroidState& state, const std::string& line) {
  state.commands.push_back(line);
  std::vector<std::vector<std::string>> stages;
  try {
    stages = split_pipeline(line);
  } catch (const std::invalid_argument&) {
    return "/system/bin/sh: syntax error: unterminated quoted string\n";
  }
  std::string data;
  for (const auto& stage : stages) {
    data = run_stage(state, stage, data);
  }
  return data;
}
