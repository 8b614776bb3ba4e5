#include "roster.h"

#include <algorithm>
#include <optional>
#include <set>

#include "lib/ascii_text.h"
#include "lib/utf8.h"

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// One record of the file: its fields, the line it starts on, and what is wrong with it.
struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;
  std::optional<std::string> problem;
  bool blank = true;
};

// Splits the text into records at line ends outside quotes (LF or CR LF). A quoted field
// may hold the separator, quotes written twice and line ends.
std::vector<Record> records(std::string_view text, char separator) {
  std::vector<Record> out;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    Record record;
    record.line = line;
    std::string field;
    bool quoted_field = false;
    for (;;) {
      if (at >= text.size() || text[at] == '\n' ||
          (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
        record.fields.push_back(std::move(field));
        if (at < text.size())
          at += text[at] == '\r' ? 2 : 1;
        ++line;
        break;
      }
      const char c = text[at];
      // a quote opens a quoted field where only blanks came before it in the field
      if (c == '"' && !quoted_field && field.find_first_not_of(" \t") == std::string::npos) {
        field.clear();
        quoted_field = true;
        record.blank = false;
        ++at;
        bool closed = false;
        while (at < text.size()) {
          if (text[at] == '"') {
            if (at + 1 < text.size() && text[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            ++at;
            closed = true;
            break;
          }
          if (text[at] == '\n')
            ++line;
          field += text[at++];
        }
        if (!closed)
          record.problem = "引号没有闭合";
        continue;
      }
      if (c == separator) {
        record.fields.push_back(std::move(field));
        field.clear();
        quoted_field = false;
        record.blank = false;
        ++at;
        continue;
      }
      if (quoted_field) {
        if (c != ' ' && c != '\t' && c != '\r')
          record.problem = "引号外有多余的字符";
        ++at;
        continue;
      }
      if (c != ' ' && c != '\t' && c != '\r')
        record.blank = false;
      field += c;
      ++at;
    }
    out.push_back(std::move(record));
  }
  return out;
}

constexpr std::string_view FIELD_BLANKS = " \t\r";

// A header name as compared: ASCII letters in lower case, blanks, underscores and
// hyphens left out.
std::string header_key(std::string_view name) {
  std::string key = ascii_lower(std::string(name));
  std::erase_if(key, [](char c) { return c == ' ' || c == '_' || c == '-' || c == '\t'; });
  return key;
}

enum class Column { cmdb_id, school, room, note, other };

Column column_of(std::string_view name) {
  const std::string key = header_key(name);
  if (key == "cmdbid" || key == "cmdb" || key == "cmdb编号")
    return Column::cmdb_id;
  if (key == "school" || key == "schoolid" || key == "学校" || key == "学校编号")
    return Column::school;
  if (key == "room" || key == "classroom" || key == "教室" || key == "房间" || key == "位置")
    return Column::room;
  if (key == "note" || key == "notes" || key == "remark" || key == "备注")
    return Column::note;
  return Column::other;
}

std::string line_text(std::size_t line, const std::string& what) {
  return "第" + std::to_string(line) + "行：" + what;
}

// The separator: the one of comma and semicolon that the header line holds more of
// outside quotes (a comma when it holds neither).
char separator_of(std::string_view text) {
  std::size_t commas = 0;
  std::size_t semicolons = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == '\n' && (commas + semicolons) > 0)
      break;
    else if (!quoted && c == ',')
      ++commas;
    else if (!quoted && c == ';')
      ++semicolons;
  }
  return semicolons > commas ? ';' : ',';
}

}  // namespace

Roster parse_roster(std::string_view text) {
  Roster roster;
  if (text.starts_with(BOM))
    text.remove_prefix(BOM.size());
  if (!utf8::is_valid(text)) {
    roster.problems.push_back({0, "文件不是UTF-8编码的文本"});
    return roster;
  }
  const char separator = separator_of(text);
  std::vector<Column> columns;
  std::set<std::string> seen;
  for (const Record& record : records(text, separator)) {
    if (record.blank && !record.problem)
      continue;
    if (record.problem) {
      roster.problems.push_back({record.line, line_text(record.line, *record.problem)});
      continue;
    }
    if (columns.empty()) {
      for (const auto& name : record.fields)
        columns.push_back(column_of(trimmed(name, FIELD_BLANKS)));
      std::vector<std::string> missing;
      if (std::find(columns.begin(), columns.end(), Column::cmdb_id) == columns.end())
        missing.push_back("CMDB ID");
      if (std::find(columns.begin(), columns.end(), Column::school) == columns.end())
        missing.push_back("学校");
      if (std::find(columns.begin(), columns.end(), Column::room) == columns.end())
        missing.push_back("教室");
      if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing)
          names += (names.empty() ? "" : "、") + name;
        roster.problems.push_back({record.line, line_text(record.line, "标题行缺少列：" + names)});
        return roster;
      }
      continue;
    }
    if (record.fields.size() != columns.size()) {
      roster.problems.push_back(
          {record.line,
           line_text(record.line, "应有" + std::to_string(columns.size()) + "个字段，实有" +
                                      std::to_string(record.fields.size()) + "个")});
      continue;
    }
    RosterEntry entry;
    entry.line = record.line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string value = trimmed(record.fields[i], FIELD_BLANKS);
      switch (columns[i]) {
        case Column::cmdb_id:
          entry.cmdb_id = std::move(value);
          break;
        case Column::school:
          entry.school = std::move(value);
          break;
        case Column::room:
          entry.room = std::move(value);
          break;
        case Column::note:
          entry.note = std::move(value);
          break;
        case Column::other:
          break;
      }
    }
    if (entry.cmdb_id.empty()) {
      roster.problems.push_back({record.line, line_text(record.line, "缺少CMDB ID")});
      continue;
    }
    if (!seen.insert(entry.cmdb_id).second) {
      roster.problems.push_back(
          {record.line, line_text(record.line, "CMDB ID " + entry.cmdb_id + "重复")});
      continue;
    }
    roster.entries.push_back(std::move(entry));
  }
  if (columns.empty())
    roster.problems.push_back({0, "文件中没有标题行"});
  return roster;
}
