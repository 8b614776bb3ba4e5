#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Rows for PostgreSQL's json_to_recordset: one JSON parameter carries a whole batch, so
// a statement that stores many rows keeps its text fixed whatever they hold. Fields are
// written as UTF-8 JSON strings (the server parses them faster than \u escapes): the
// quote, the backslash and control characters escaped, and what is not well-formed
// UTF-8 as U+FFFD, as is a NUL byte, which PostgreSQL turns into no text (it must not
// keep a batch, and every later one, from the store).
class JsonRows {
 public:
  using Member = std::pair<std::string_view, const std::string*>;

  // A row of text members, in order: {"name", &value}, ...
  void add(std::initializer_list<Member> members) {
    add(std::span(members.begin(), members.size()));
  }
  void add(std::span<const Member> members);
  bool empty() const { return _text.size() == 1; }
  // "[{...},{...}]"
  std::string text() const { return _text + "]"; }

 private:
  std::string _text = "[";
};

// `text` as a JSON string (quotes included) onto `out`, as JsonRows writes its fields.
void append_json_string(std::string& out, std::string_view text);
