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
// brings the display up to date before returning; other threads hand their texts over
// to the interface thread, which appends them in the order they were written. After the
// window has gone, writes are dropped.
class LogWindow : public TextArea {
 public:
  static constexpr int window_width = 640;
  static constexpr int window_height = 480;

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

  QPointer<QWidget> _window;
  QPointer<QPlainTextEdit> _text;
  std::unique_ptr<QObject> _receiver;  // where other threads' hand-overs are delivered

  std::mutex _lock;
  std::string _pending;  // written, not yet appended (bytes, in order)
  bool _drain_posted = false;
  bool _alive = true;

  std::unique_ptr<StdoutRedirector> _stdout;
  std::unique_ptr<StdoutRedirector> _stderr;
  std::streambuf* _saved_stdout = nullptr;
  std::streambuf* _saved_stderr = nullptr;
  bool _redirected = false;
};
