#include "io_redirector.h"

void TextAreaLink::write(std::string_view text) {
  std::lock_guard guard(_lock);
  if (_text_area != nullptr) {
    _text_area->log(text);
  }
}

void TextAreaLink::detach() {
  std::lock_guard guard(_lock);
  _text_area = nullptr;
}

std::streamsize IORedirector::xsputn(const char* text, std::streamsize count) {
  _link->write(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

IORedirector::int_type IORedirector::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::not_eof(ch);
  }
  const char c = traits_type::to_char_type(ch);
  _link->write(std::string_view(&c, 1));
  return ch;
}
