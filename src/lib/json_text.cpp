#include "json_text.h"

#include <cstdio>

#include "utf8.h"

namespace json_text {

namespace {

void append_escape(std::string& out, unsigned code_unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code_unit);
  out += buffer;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::decode(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          append_escape(out, static_cast<unsigned>(cp));
        } else {
          const char32_t v = cp - 0x10000;
          append_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
          append_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ", ";
        }
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_value(out, member);
      }
      out += '}';
      break;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ", ";
        }
        first = false;
        append_value(out, element);
      }
      out += ']';
      break;
    }
    case nlohmann::ordered_json::value_t::string:
      append_quoted(out, value.get_ref<const std::string&>());
      break;
    default:
      // numbers, booleans and null have one ASCII form already
      out += value.dump();
  }
}

}  // namespace

std::string quote(std::string_view utf8_text) {
  std::string out;
  append_quoted(out, utf8_text);
  return out;
}

std::string dump(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace json_text
