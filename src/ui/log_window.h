#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "lib/io_redirector.h"

class QObject;

// The log window "日志记录": a top-level child of the main window showing, live,
// everything written to the standard output and error streams (and through them the
// logger's lines) from its construction until close().
//
// log() may be called from any thread. On the interface thread it appends the text and
// repaints the text area before returning, running nothing else; other threads hand
// their texts over to the interface thread, which appends them in the order they were
// written. After the window has gone, writes are dropped.
//
// The window keeps the last MAX_LINES lines and at most MAX_CHARACTERS characters; older
// lines leave it (log.txt keeps them). A line longer than MAX_LINE characters shows cut
// at that length, followed by a note of how much was left out.
class LogWindow : public TextArea {
 public:
  static constexpr int window_width = 640;
  static constexpr int window_height = 480;
  static constexpr int MAX_LINES = 200000;
  static constexpr int MAX_CHARACTERS = 16 * 1024 * 1024;
  // Every paint shapes the visible lines anew: a few lines of 4 096 characters (the
  // table line of a scan's arrivals) cost the interface 70-200 ms each time.
  static constexpr std::size_t MAX_LINE = 1024;
  // Text waiting for the interface thread beyond this is dropped, oldest first.
  static constexpr std::size_t MAX_PENDING = 16 * 1024 * 1024;

  explicit LogWindow(QWidget* parent);
  ~LogWindow() override;
  LogWindow(const LogWindow&) = delete;
  LogWindow& operator=(const LogWindow&) = delete;

  void log(std::string_view msg) override;
  // Gives the process its own standard output and error streams back. The window stays,
  // and the logger's window sink goes on writing into it.
  void close();

  QWidget* window() const { return _window; }
  QPlainTextEdit* text_area() const { return _text; }

 private:
  // Appends the next part of what has been written (interface thread only); true when
  // more whole characters wait.
  bool append_part();
  // Hands the appending over to the interface thread, once; with _lock held.
  void post_drain();
  // Adds a write to what waits, long lines cut; with _lock held.
  void take(std::string_view msg);
  // Keeps the document within MAX_CHARACTERS (interface thread only).
  void trim();

  QPointer<QWidget> _window;
  QPointer<QPlainTextEdit> _text;
  QPointer<QWidget> _bar;
  std::unique_ptr<QObject> _receiver;  // where other threads' hand-overs are delivered

  std::mutex _lock;
  std::string _pending;              // written, not yet appended (bytes, in order)
  std::size_t _line_characters = 0;  // of the line being written, as shown
  std::size_t _line_cut = 0;         // characters of that line left out
  bool _drain_posted = false;
  bool _alive = true;

  std::unique_ptr<StdoutRedirector> _stdout;
  std::unique_ptr<StdoutRedirector> _stderr;
  std::streambuf* _saved_stdout = nullptr;
  std::streambuf* _saved_stderr = nullptr;
  bool _redirected = false;
};
