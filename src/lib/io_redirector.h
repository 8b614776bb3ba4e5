#pragma once

#include <memory>
#include <mutex>
#include <streambuf>
#include <string_view>

// Whatever shows redirected output: the log window, or a recorder in tests.
class TextArea {
 public:
  virtual ~TextArea() = default;
  virtual void log(std::string_view msg) = 0;
};

// The link from writers to a text area. Writers may hold it longer than the area
// lives (the logger's window sink does), so the area detaches itself when it goes
// away and later writes are dropped. The lock is re-entrant: showing a text may run
// pending interface events that write again on the same thread.
class TextAreaLink {
 public:
  explicit TextAreaLink(TextArea* text_area) : _text_area(text_area) {}

  void write(std::string_view text);
  void detach();

 private:
  mutable std::recursive_mutex _lock;
  TextArea* _text_area;
};

// Base of the stream adaptors that replace the standard output and error streams:
// an unbuffered stream buffer that hands every write, as one piece, to its text area.
class IORedirector : public std::streambuf {
 public:
  explicit IORedirector(TextArea* text_area) : _link(std::make_shared<TextAreaLink>(text_area)) {}

  // Shared so that a logging sink bound to this buffer stays safe after it is gone.
  const std::shared_ptr<TextAreaLink>& link() const { return _link; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int_type overflow(int_type ch) override;

 private:
  std::shared_ptr<TextAreaLink> _link;
};

// The adaptor that takes the place of the standard output or error stream: every write
// goes to the text area at once, as one piece; nothing is buffered or assembled.
class StdoutRedirector : public IORedirector {
 public:
  using IORedirector::IORedirector;
  void write(std::string_view text) { link()->write(text); }
};
