#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screen_image.h"

// The state of a simulated Android terminal that its shell commands read and change.
struct AndroidState {
  std::map<std::string, std::string> properties;
  std::set<std::string> packages;
  std::map<std::string, std::string> installed_md5;   // package -> MD5 of the APK last installed
  std::map<std::string, std::string> versions;        // package -> versionName (else "1.0")
  std::map<std::string, std::int64_t> version_codes;  // package -> versionCode (else 1)
  std::set<std::string> hidden;
  std::map<std::string, std::string> files;  // path -> content
  std::string home_activity;                 // the preferred HOME activity
  std::string vendor_home;                   // the family's own launcher's HOME activity
  std::chrono::steady_clock::time_point booted = std::chrono::steady_clock::now();
  std::uint64_t data_kib = 25671908;       // the size of /data
  std::uint64_t data_free_kib = 22053648;  // of it free
  std::vector<std::string> commands;       // every command line run, in order
  int reboots = 0;
  std::vector<int> key_events;
  std::vector<std::vector<std::string>> broadcasts;  // each one's arguments after "broadcast"
  std::vector<std::string> started;                  // activities and services started
  // services running now, by component; the broadcast service starts again at each boot
  std::set<std::string> running_services;
  std::string address;                  // the terminal's IPv4 address on its network ("ip addr")
  std::vector<std::string> cleared;     // packages whose data pm clear removed
  std::map<std::string, int> installs;  // pm installs that took, per package
  bool fail_install = false;            // pm install answers with a failure
  bool install_keeps_old = false;       // pm install says "Success" and changes nothing
  bool home_lost_on_boot = false;       // a boot shows and prefers the vendor's launcher again
  bool fail_clear = false;              // pm clear answers with a failure
  int broadcast_result = 0;             // what am broadcast reports as its result
  bool root = false;                    // adbd runs as root ("adb root")
  bool system_writable = false;         // /system remounted read-write
  bool remount_fails = false;           // remount answers with a failure and changes nothing
  bool reboot_refused = false;          // the shell's reboot answers "Operation not permitted"
  bool foreground_start = true;         // am knows start-foreground-service (Android 8 and later)
  double install_mib_per_s = 0;         // pm install's pace (0: at once)
  // the power goes half-way through the first paced pm install: the install never ends,
  // on_power_off is told (the terminal then boots anew)
  bool off_during_install = false;
  // after a boot (not the first: the terminal was up when the day began), the vendor's
  // launcher shows on HOME for this long before the preferred one takes it back
  std::chrono::milliseconds home_settle{0};
  // USB debugging allowed for the host: until it is (the user's confirmation on the
  // screen), a host that offers its key is held "unauthorized"
  bool debugging_allowed = true;
  // the screen: what it shows (screen.activity follows HOME when empty) and its PNG, made
  // again only when what it shows changes
  ScreenContent screen;
  std::string screen_png_of;  // the content the PNG shows
  std::string screen_png;
  bool endless_screencap = false;  // screencap writes without end
  bool cut_screencap = false;      // screencap ends half-way through its PNG
  // Android's settings of the "system" namespace (screen_brightness 0-255 and its
  // automatic mode), and each value put, in order ("screen_brightness=255")
  std::map<std::string, std::string> system_settings{{"screen_brightness", "102"},
                                                     {"screen_brightness_mode", "1"}};
  std::vector<std::string> settings_put;
  int battery_level = 85;
  std::size_t logcat_lines = 20000;  // the system's log ("logcat -d"), made at its first read
  std::string logcat;
  std::function<void()> on_reboot;     // told of each reboot, after its answer
  std::function<void()> on_power_off;  // told of the power cut (off_during_install)
  std::function<void(const std::string&)> on_service_started;  // a service's component
};

inline constexpr const char* SYSTEM_PROPERTIES = "/system/build.prop";

// The terminal restarts: root and the read-write /system are gone, the properties of
// /system/build.prop are read again, the vendor's launcher takes HOME back if the
// terminal is made so, and on_reboot is told.
void reboot(AndroidState& state);

// Whether `path` (with or without a trailing "/") is a directory: the root, or a
// directory that holds a file.
bool is_directory(const AndroidState& state, std::string path);

// Stores a file as adbd's sync service does; the failure text Android gives, if any
// ("couldn't create file: Read-only file system" under /system unless remounted).
std::optional<std::string> store_file(AndroidState& state, const std::string& path,
                                      std::string content);

// The properties of a hardware family: hik, dahua, ys, adtv or none.
AndroidState make_android_state(const std::string& family);

// Splits a command line the way a POSIX shell does for the tool's commands: blanks
// separate words, single quotes keep everything, double quotes keep all but \" and \\,
// a backslash outside quotes escapes the next character, and an unquoted "|" separates
// the stages of a pipeline. Throws std::invalid_argument on an unterminated quote.
std::vector<std::vector<std::string>> split_pipeline(const std::string& line);

// The activity that answers HOME, as Android resolves it: the preferred one while its
// package is installed and shown, else the only launcher shown, else the chooser
// ("android/com.android.internal.app.ResolverActivity"); empty when there is none.
std::string resolve_home(const AndroidState& state);

// How long the command line takes on the terminal beyond the shell's own delay: pm
// install at the terminal's pace (half a second, and the package's size at
// install_mib_per_s), else nothing.
std::chrono::milliseconds shell_duration(const AndroidState& state, const std::string& line);

// "screencap -p": the screen as a PNG file.
std::string screencap_png(AndroidState& state);

// Runs one command line on the state; the output as the device prints it.
std::string run_shell(AndroidState& state, const std::string& line);
