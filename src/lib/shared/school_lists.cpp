/*
 * Keeps one row per kind and school in the school_lists table and reads it back. Both queries name
 * their columns in the order read_row() expects, with the content last so that the listing can
 * leave it out.
 */
#include "lib/shared/school_lists.h"

#include "lib/shared/pg_connection.h"

namespace {

// The table's CHECK on `kind` allows just these two texts.
const char* kind_text(SchoolListKind kind) {
  return kind == SchoolListKind::roster ? "roster" : "ranges";
}

// `with_content` may be true only when the query selected a sixth column.
SchoolList read_row(const PgResult& rows, int row, bool with_content) {
  SchoolList list;
  list.school = rows.text(row, 0);
  list.technician = rows.text(row, 1);
  list.workstation = rows.text(row, 2);
  list.written_by = rows.text(row, 3);
  list.updated = rows.text(row, 4);
  if (with_content)
    list.content = rows.text(row, 5);
  return list;
}

}  // namespace

void put_school_list(PgConnection& connection, SchoolListKind kind, const SchoolList& list) {
  // `written_by` and `updated` are not named, as a trigger sets them on insert and update alike.
  connection.exec(
      "INSERT INTO school_lists (kind, school, content, technician, workstation)"
      " VALUES ($1, $2, $3, $4, $5)"
      " ON CONFLICT (kind, school) DO UPDATE SET content = EXCLUDED.content,"
      " technician = EXCLUDED.technician, workstation = EXCLUDED.workstation",
      {kind_text(kind), list.school, list.content, list.technician, list.workstation});
}

std::optional<SchoolList> get_school_list(PgConnection& connection, SchoolListKind kind,
                                          const std::string& school) {
  const auto rows = connection.exec(
      "SELECT school, technician, workstation, written_by,"
      " to_char(updated, 'YYYY-MM-DD HH24:MI:SS'), content"
      " FROM school_lists WHERE kind = $1 AND school = $2",
      {kind_text(kind), school});
  // Kind and school form the primary key, so there is one row at most.
  if (rows.rows() == 0)
    return std::nullopt;
  return read_row(rows, 0, true);
}

std::vector<SchoolList> school_lists(PgConnection& connection, SchoolListKind kind) {
  const auto rows = connection.exec(
      "SELECT school, technician, workstation, written_by,"
      " to_char(updated, 'YYYY-MM-DD HH24:MI:SS') FROM school_lists WHERE kind = $1"
      " ORDER BY school",
      {kind_text(kind)});
  std::vector<SchoolList> lists;
  // No rows give an empty vector, not an error.
  for (int row = 0; row < rows.rows(); ++row)
    lists.push_back(read_row(rows, row, false));
  return lists;
}
