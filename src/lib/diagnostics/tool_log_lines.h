#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The lines of the tool's log about one terminal, for its diagnostic bundle: those that
// name it as a whole word (its address, not 10.0.0.1 in 10.0.0.12; its CMDB ID or
// identifier, not C-1 in C-10). A line of the whole table ("{'<uuid>': {…}, …}") gives
// only the terminal's own entry, and only when that differs from the last one kept, so
// a bundle never carries the school's inventory. The newest lines are kept, at most
// `max_lines` of them and `max_bytes` in all.
class ToolLogLines {
 public:
  ToolLogLines(std::string ip, std::string cmdb_id, std::string uuid, std::size_t max_lines,
               std::size_t max_bytes);

  // One line of the log, without its line end.
  void offer(std::string_view line);
  // Reads the log file at `path` line by line (never whole); false when it cannot be read.
  bool read(const std::filesystem::path& path);

  std::vector<std::string> lines() const { return {_kept.begin(), _kept.end()}; }
  // Whether older lines about the terminal were let go for the bounds.
  bool cut() const { return _cut; }

 private:
  bool names_terminal(std::string_view text) const;
  void keep(std::string line);

  std::string _ip;
  std::string _cmdb_id;
  std::string _uuid;
  std::size_t _max_lines;
  std::size_t _max_bytes;
  std::deque<std::string> _kept;
  std::size_t _bytes = 0;
  bool _cut = false;
  std::string _last_entry;  // the terminal's entry in the last table line kept
};

// The lines of `log` about the terminal, as ToolLogLines keeps them.
std::vector<std::string> log_lines_about(std::string_view log, const std::string& ip,
                                         const std::string& cmdb_id, const std::string& uuid,
                                         std::size_t max_lines = 2000,
                                         std::size_t max_bytes = 4 * 1024 * 1024);
