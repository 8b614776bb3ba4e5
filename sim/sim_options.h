#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adbd.h"
#include "command_channel.h"

// How terminal-sim plays its terminals; see usage() for the options.
struct SimOptions {
  int count = 1;
  std::string first_address = "10.77.0.2";
  std::optional<std::uint64_t> id_base;  // identifiers id_base, id_base+1, ...
  std::string school_id = "S0001";
  std::string cmdb_prefix = "CMDB-";
  std::string version = "3.2.1";
  std::string device = "hik";
  int port = 8800;
  std::uint32_t ttl = 120;
  bool goodbye = true;
  std::optional<double> update_after;  // seconds until the TXT records change
  std::optional<std::string> devov;    // the "devov" text as given, for every terminal
  std::string instance_prefix;         // put before the identifier in instance names
  ChannelBehaviour channel;            // how the command channel answers
  bool serve_channel = true;
  std::optional<int> echo_port;  // a plain UDP echo on the first terminal's address
  std::string family = "hik";    // hardware family of the Android side: hik, dahua, ys, adtv, none
  AdbBehaviour adb;
  bool serve_adb = true;
  bool fail_install = false;
  bool install_keeps_old = false;
  bool home_lost_on_boot = false;
  bool campus_home = false;  // the campus launcher installed and preferred on HOME
  bool fail_clear = false;
  std::uint32_t screen_width = 1920;
  std::uint32_t screen_height = 1080;
  bool black_screen = false;
  bool endless_screencap = false;
  bool cut_screencap = false;
  int broadcast_result = 0;
  std::vector<std::string> packages;  // installed from the start, beside the family's own
  std::size_t many_packages = 0;      // further campus-named packages, zor.azevi.many.p<i>
                                      // ("name" or "name:versionCode")
  std::vector<std::string> without;   // of the family's own packages, these are missing
  bool remount_fails = false;
  bool reboot_refused = false;
  std::optional<std::string> serial;  // ro.serialno of every terminal (else its own)
  bool unauthorized = false;          // USB debugging not yet allowed (until "authorize")
  bool foreground_start = true;
  bool unannounced = false;              // announced only once the broadcast service has started
  bool ignore_off_link_queries = false;  // mDNS queries from other networks go unanswered
  int lost_queries = 0;
  bool off_during_install = false;   // the power goes in the middle of the first install // the
                                     // first queries to each terminal's own address are lost
  double reboot_delay = 5;           // seconds a rebooting terminal stays away
  double install_mib_per_s = 0;      // pm install's pace (0: at once)
  double home_settle_min = 0;        // after a boot the vendor's launcher shows on HOME
  double home_settle_max = 0;        //   for this long, spread over the terminals
  std::optional<double> drop_after;  // seconds until every terminal is switched off
};

// The parsed options, or nullopt after printing what is wrong to stderr.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args);

std::string sim_usage();

// The terminal's TXT description, as the device-side service announces it.
std::string describe_terminal(const SimOptions& options, const std::string& ip,
                              const std::string& uuid, int index);
