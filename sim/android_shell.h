#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The state of a simulated Android terminal that its shell commands read and change.
struct AndroidState {
  std::map<std::string, std::string> properties;
  std::set<std::string> packages;
  std::set<std::string> hidden;
  std::map<std::string, std::string> files;  // path -> content
  std::string home_activity;
  std::vector<std::string> commands;  // every command line run, in order
  int reboots = 0;
  std::vector<int> key_events;
  std::vector<std::vector<std::string>> broadcasts;  // each one's arguments after "broadcast"
  std::vector<std::string> started;                  // activities and services started
  std::vector<std::string> cleared;                  // packages whose data pm clear removed
  bool fail_install = false;                         // pm install answers with a failure
  bool fail_clear = false;                           // pm clear answers with a failure
  int broadcast_result = 0;                          // what am broadcast reports as its result
  std::function<void()> on_reboot;                   // told of each reboot, after its answer
};

// The properties of a hardware family: hik, dahua, ys, adtv or none.
AndroidState make_android_state(const std::string& family);

// Splits a command line the way a POSIX shell does for the tool's commands: blanks
// separate words, single quotes keep everything, double quotes keep all but \" and \\,
// a backslash outside quotes escapes the next character, and an unquoted "|" separates
// the stages of a pipeline. Throws std::invalid_argument on an unterminated quote.
std::vector<std::vector<std::string>> split_pipeline(const std::string& line);

// Runs one command line on the state; the output as the device prints it.
std::string run_shell(AndroidState& state, const std::string& line);
