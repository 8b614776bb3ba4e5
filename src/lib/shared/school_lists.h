#pragma once

#include <optional>
#include <string>
#include <vector>

class PgConnection;

// A school's roster or address ranges as the shared store keeps them: the file's text
// for that school alone (a roster's CSV with its header, or the ranges file's lines),
// replaced whole by the newest one written, with who wrote it and when.
enum class SchoolListKind { roster, ranges };

struct SchoolList {
  std::string school;
  std::string content;     // empty in the listing of school_lists()
  std::string technician;  // as the writing tool named them
  std::string workstation;
  std::string written_by;  // the server's login that wrote it
  std::string updated;     // the server's time, "2026-12-18 10:23:45"
};

// Stores `list` for its school, replacing the one there. Throws PgError.
void put_school_list(PgConnection& connection, SchoolListKind kind, const SchoolList& list);
// The school's list, or nothing when the store has none. Throws PgError.
std::optional<SchoolList> get_school_list(PgConnection& connection, SchoolListKind kind,
                                          const std::string& school);
// Every school the store has a list of this kind for, by name, without their contents.
// Throws PgError.
std::vector<SchoolList> school_lists(PgConnection& connection, SchoolListKind kind);
