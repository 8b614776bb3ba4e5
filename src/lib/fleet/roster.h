#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The roster: the terminals a school expects, as the technician brings them in a CSV
// file (UTF-8 with or without a byte order mark; fields separated by commas or by
// semicolons, quoted as RFC 4180 quotes them). The first line that is not blank names
// the columns: school, room and a CMDB ID or an address (or both) are needed, a note
// may follow, in any order; columns of other names are ignored. Header names are matched
// without regard to case, blanks and underscores, in English or Chinese ("CMDB ID",
// "cmdb_id", "学校", "教室", "地址", "IP", "备注", ...). The address names where the
// terminal lives when its CMDB ID is not known yet (a terminal only a scan found).
struct RosterEntry {
  std::string cmdb_id;  // may be empty when the entry names an address
  std::string school;
  std::string room;
  std::string note;
  std::string address;   // dotted IPv4, or empty
  std::size_t line = 0;  // where it stands in the file, from 1

  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

// A line that gives no entry, and why ("第3行：缺少CMDB ID").
struct RosterProblem {
  std::size_t line = 0;  // from 1; 0 for the file as a whole
  std::string text;
};

struct Roster {
  std::vector<RosterEntry> entries;     // in the file's order
  std::vector<RosterProblem> problems;  // in the file's order; blank lines are none
  bool too_large = false;               // refused whole: no entries
};

// A school's roster fits well within these; a larger file is refused whole.
inline constexpr std::size_t MAX_ROSTER_ENTRIES = 50000;
inline constexpr std::uintmax_t MAX_ROSTER_BYTES = 20u << 20;

// Reads a roster file's text. Every line that is not blank either gives an entry or a
// problem: nothing is dropped silently. Fields lose the white space at their ends (any
// Unicode white space: a trailing no-break space makes no other terminal). A CMDB ID
// or an address seen before is a problem of the later line (the first one counts); so
// is an address that is no dotted IPv4 address, and an entry with neither. A quote that is
// never closed, or a record over several lines that is bad, is a problem of its first
// line, and the lines after it are read on their own. A header that names a column
// twice is refused. More than MAX_ROSTER_ENTRIES entries refuse the whole roster
// (too_large). Once `stop` is requested nothing more is read and nothing is given.
Roster parse_roster(std::string_view text, std::stop_token stop = {});

// A roster file: its text as read, and the roster it gives. A file that cannot be read
// gives no text and one problem of line 0 (unreadable); one larger than
// MAX_ROSTER_BYTES is not read (too_large).
struct RosterFile {
  std::string text;
  Roster roster;
  bool unreadable = false;
};
RosterFile read_roster_file(const std::filesystem::path& path, std::stop_token stop = {});

// The entries as a roster file's text: a header line and a line each (fields quoted as
// RFC 4180 quotes them, where needed; LF line ends), which parse_roster reads back as
// they are.
std::string roster_text(const std::vector<RosterEntry>& entries);

// The roster's entries by school, each school's as roster_text; schools in the order
// they first appear.
std::vector<std::pair<std::string, std::string>> roster_texts_by_school(const Roster& roster);
