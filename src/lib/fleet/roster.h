#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The roster: the terminals a school expects, as the technician brings them in a CSV
// file (UTF-8 with or without a byte order mark; fields separated by commas or by
// semicolons, quoted as RFC 4180 quotes them). The first line that is not blank names
// the columns: CMDB ID, school and room are needed, a note may follow, in any order;
// columns of other names are ignored. Header names are matched without regard to case,
// blanks and underscores, in English or Chinese ("CMDB ID", "cmdb_id", "学校", "教室",
// "备注", ...).
struct RosterEntry {
  std::string cmdb_id;
  std::string school;
  std::string room;
  std::string note;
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
};

// Reads a roster file's text. Every line that is not blank either gives an entry or a
// problem: nothing is dropped silently. A CMDB ID seen before is a problem of the later
// line (the first one counts).
Roster parse_roster(std::string_view text);
