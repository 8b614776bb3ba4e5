#include "roster.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "lib/ascii_text.h"
#include "lib/fleet/csv.h"
#include "lib/scan/address_ranges.h"
#include "lib/utf8.h"
#include "utf8_path.h"

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// One record of the file: its fields, the line it starts on, how many lines it takes,
// and what is wrong with it.
struct Record {
  std::vector<std::string> fields;
  std::size_t start = 0;  // where it starts in the text
  std::size_t line = 0;
  std::size_t lines = 1;
  std::optional<std::string> problem;
  bool blank = true;
};

// A quoted field may hold line ends, but not many: a quote that is not closed within
// this many lines is taken for a quote that is never closed.
constexpr std::size_t MAX_FIELD_LINES = 20;

// Reads the text record by record. Records end at line ends outside quotes: LF, CR LF,
// or a CR alone (old Mac files). A quoted field may hold the separator, quotes written
// twice and line ends. A record that is bad and took several lines (an unclosed quote,
// or one closed far too late) is reported for its first line, and reading goes on with
// the next line: the lines it swallowed are read on their own.
class RecordReader {
 public:
  RecordReader(std::string_view text, char separator) : _text(text), _separator(separator) {}

  std::optional<Record> next() {
    if (_at >= _text.size())
      return std::nullopt;
    Record record = read();
    if (record.problem && record.lines > 1)
      resume_after_first_line(record);
    return record;
  }

  // Reads on from the line after the record's first (the record was bad).
  void resume_after_first_line(Record& record) {
    if (record.lines <= 1)
      return;
    _at = record.start;
    skip_line();
    _line = record.line + 1;
    record.lines = 1;
  }

 private:
  bool line_end_at(std::size_t at) const { return _text[at] == '\n' || _text[at] == '\r'; }
  // Past the line end at _at.
  void pass_line_end() {
    _at += _text[_at] == '\r' && _at + 1 < _text.size() && _text[_at + 1] == '\n' ? 2 : 1;
  }
  void skip_line() {
    while (_at < _text.size() && !line_end_at(_at))
      ++_at;
    if (_at < _text.size())
      pass_line_end();
  }

  Record read() {
    Record record;
    record.start = _at;
    record.line = _line;
    std::string field;
    bool quoted_field = false;
    for (;;) {
      if (_at >= _text.size() || line_end_at(_at)) {
        record.fields.push_back(std::move(field));
        if (_at < _text.size())
          pass_line_end();
        ++_line;
        return record;
      }
      const char c = _text[_at];
      // a quote opens a quoted field where only blanks came before it in the field
      if (c == '"' && !quoted_field && field.find_first_not_of(" \t") == std::string::npos) {
        field.clear();
        quoted_field = true;
        record.blank = false;
        ++_at;
        if (!read_quoted(field, record)) {
          record.problem = "引号没有闭合";
          return record;
        }
        continue;
      }
      if (c == _separator) {
        record.fields.push_back(std::move(field));
        field.clear();
        quoted_field = false;
        record.blank = false;
        ++_at;
        continue;
      }
      if (quoted_field) {
        if (c != ' ' && c != '\t')
          record.problem = "引号外有多余的字符";
        ++_at;
        continue;
      }
      if (c != ' ' && c != '\t')
        record.blank = false;
      field += c;
      ++_at;
    }
  }

  // The quoted field's text up to its closing quote; false when it is not closed within
  // MAX_FIELD_LINES lines or before the end.
  bool read_quoted(std::string& field, Record& record) {
    while (_at < _text.size()) {
      const char c = _text[_at];
      if (c == '"') {
        if (_at + 1 < _text.size() && _text[_at + 1] == '"') {
          field += '"';
          _at += 2;
          continue;
        }
        ++_at;
        return true;
      }
      if (line_end_at(_at)) {
        if (record.lines > MAX_FIELD_LINES)
          return false;
        ++record.lines;
        ++_line;
        const std::size_t from = _at;
        pass_line_end();
        field.append(_text.substr(from, _at - from));
        continue;
      }
      field += c;
      ++_at;
    }
    return false;
  }

  std::string_view _text;
  char _separator;
  std::size_t _at = 0;
  std::size_t _line = 1;
};

// A header name as compared: ASCII letters in lower case, blanks, underscores and
// hyphens left out.
std::string header_key(std::string_view name) {
  std::string key = ascii_lower(std::string(name));
  std::erase_if(key, [](char c) { return c == ' ' || c == '_' || c == '-' || c == '\t'; });
  return key;
}

enum class Column { cmdb_id, school, room, note, address, other };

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
  if (key == "address" || key == "ip" || key == "ipaddress" || key == "地址" || key == "ip地址")
    return Column::address;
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
    else if (!quoted && (c == '\n' || c == '\r') && (commas + semicolons) > 0)
      break;
    else if (!quoted && c == ',')
      ++commas;
    else if (!quoted && c == ';')
      ++semicolons;
  }
  return semicolons > commas ? ';' : ',';
}

}  // namespace

Roster parse_roster(std::string_view text, std::stop_token stop) {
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
  std::set<std::string> seen_addresses;
  bool address_column = false;
  RecordReader reader(text, separator);
  while (auto next = reader.next()) {
    if (stop.stop_requested()) {
      roster.entries.clear();
      roster.problems.push_back({0, "已取消"});
      return roster;
    }
    Record& record = *next;
    if (record.blank && !record.problem)
      continue;
    if (record.problem) {
      roster.problems.push_back({record.line, line_text(record.line, *record.problem)});
      continue;
    }
    if (columns.empty()) {
      for (const auto& name : record.fields)
        columns.push_back(column_of(utf8::trimmed_space(name)));
      std::vector<std::string> missing;
      std::vector<std::string> twice;
      // a CMDB ID or an address names the terminal: one of them is needed
      address_column = std::count(columns.begin(), columns.end(), Column::address) > 0;
      for (const auto& [column, name] : {std::pair{Column::cmdb_id, "CMDB ID"},
                                         {Column::school, "学校"},
                                         {Column::room, "教室"},
                                         {Column::note, "备注"},
                                         {Column::address, "地址"}}) {
        const auto count = std::count(columns.begin(), columns.end(), column);
        const bool optional = column == Column::note || column == Column::address ||
                              (column == Column::cmdb_id && address_column);
        if (count == 0 && !optional)
          missing.push_back(name);
        if (count > 1)
          twice.push_back(name);
      }
      const auto names = [](const std::vector<std::string>& list) {
        std::string joined;
        for (const auto& name : list)
          joined += (joined.empty() ? "" : "、") + name;
        return joined;
      };
      // a header that names a column twice leaves open which one counts: refused
      if (!missing.empty() || !twice.empty()) {
        std::string what = missing.empty() ? "" : "标题行缺少列：" + names(missing);
        if (!twice.empty())
          what += (what.empty() ? "" : "；") + std::string("标题行中的列重复：") + names(twice);
        roster.problems.push_back({record.line, line_text(record.line, what)});
        return roster;
      }
      continue;
    }
    if (record.fields.size() != columns.size()) {
      roster.problems.push_back(
          {record.line,
           line_text(record.line, "应有" + std::to_string(columns.size()) + "个字段，实有" +
                                      std::to_string(record.fields.size()) + "个")});
      reader.resume_after_first_line(record);
      continue;
    }
    RosterEntry entry;
    entry.line = record.line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::string value = utf8::trimmed_space(record.fields[i]);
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
        case Column::address:
          entry.address = std::move(value);
          break;
        case Column::other:
          break;
      }
    }
    if (entry.cmdb_id.empty() && entry.address.empty()) {
      roster.problems.push_back(
          {record.line,
           line_text(record.line, address_column ? "缺少CMDB ID和地址" : "缺少CMDB ID")});
      continue;
    }
    if (!entry.address.empty() && !parse_ipv4(entry.address)) {
      roster.problems.push_back(
          {record.line, line_text(record.line, "地址“" + entry.address + "”无效")});
      continue;
    }
    if (!entry.cmdb_id.empty() && seen.count(entry.cmdb_id) > 0) {
      roster.problems.push_back(
          {record.line, line_text(record.line, "CMDB ID " + entry.cmdb_id + "重复")});
      continue;
    }
    if (!entry.address.empty() && !seen_addresses.insert(entry.address).second) {
      roster.problems.push_back(
          {record.line, line_text(record.line, "地址" + entry.address + "重复")});
      continue;
    }
    if (!entry.cmdb_id.empty())
      seen.insert(entry.cmdb_id);
    if (roster.entries.size() == MAX_ROSTER_ENTRIES) {
      roster.entries.clear();
      roster.problems.push_back({0, "名单中的设备超过" + std::to_string(MAX_ROSTER_ENTRIES) +
                                        "台，未导入；请按学校分开名单"});
      roster.too_large = true;
      return roster;
    }
    roster.entries.push_back(std::move(entry));
  }
  if (columns.empty())
    roster.problems.push_back({0, "文件中没有标题行"});
  return roster;
}

RosterFile read_roster_file(const std::filesystem::path& path, std::stop_token stop) {
  RosterFile file;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) {
    file.roster.problems.push_back({0, "无法读取文件：" + path_utf8(path)});
    file.unreadable = true;
    return file;
  }
  if (size > MAX_ROSTER_BYTES) {
    file.roster.problems.push_back(
        {0, "名单文件过大（" + std::to_string((size + (1u << 20) - 1) >> 20) + " MiB），最多" +
                std::to_string(MAX_ROSTER_BYTES >> 20) + " MiB；请按学校分开名单"});
    file.roster.too_large = true;
    return file;
  }
  std::ostringstream text;
  text << in.rdbuf();
  file.text = text.str();
  file.roster = parse_roster(file.text, std::move(stop));
  return file;
}

std::string roster_text(const std::vector<RosterEntry>& entries) {
  std::string text = "CMDB ID,学校,教室,备注,地址\n";
  for (const auto& e : entries) {
    text += csv_quoted(e.cmdb_id) + "," + csv_quoted(e.school) + "," + csv_quoted(e.room) + "," +
            csv_quoted(e.note) + "," + csv_quoted(e.address) + "\n";
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> roster_texts_by_school(const Roster& roster) {
  std::vector<std::string> schools;
  std::map<std::string, std::vector<RosterEntry>> by_school;
  for (const auto& entry : roster.entries) {
    auto& entries = by_school[entry.school];
    if (entries.empty())
      schools.push_back(entry.school);
    entries.push_back(entry);
  }
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& school : schools)
    texts.emplace_back(school, roster_text(by_school[school]));
  return texts;
}
