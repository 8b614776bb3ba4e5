#include "log_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <iostream>

#include "interface_thread.h"

namespace {

// The length of `text` without a UTF-8 sequence cut off at its end (a multi-byte
// character written in two pieces is shown once it is whole).
std::size_t whole_characters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

constexpr std::size_t DRAIN_PART = 64 * 1024;

}  // namespace

LogWindow::LogWindow(QWidget* parent) : _receiver(std::make_unique<QObject>()) {
  auto* window = new QWidget(parent, Qt::Window);
  _window = window;
  window->setWindowTitle(QStringLiteral("日志记录"));
  window->setFixedSize(window_width, window_height);
  if (parent != nullptr) {
    // beside the main window
    window->move(parent->frameGeometry().right() + 10, parent->frameGeometry().top());
  }
  window->show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(window);
  outer->addWidget(frame, 0, Qt::AlignTop | Qt::AlignHCenter);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* text = new QPlainTextEdit(frame);
  _text = text;
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setUndoRedoEnabled(false);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  text->setFont(font);
  // 80 characters by 24 lines, as a terminal
  const QFontMetrics metrics(font);
  const int cell_width = metrics.horizontalAdvance(QLatin1Char('0'));
  const int line_height = metrics.lineSpacing();
  const int margins =
      2 * (text->frameWidth() + static_cast<int>(text->document()->documentMargin()));
  text->setFixedSize(80 * cell_width + margins, 24 * line_height + margins);
  window->setSizeIncrement(cell_width, line_height);
  grid->addWidget(text, 0, 0);

  // the scroll bar beside the text, coupled both ways with its view
  auto* bar = new QScrollBar(Qt::Vertical, frame);
  QScrollBar* inner = text->verticalScrollBar();
  QObject::connect(inner, &QScrollBar::rangeChanged, bar, &QScrollBar::setRange);
  QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
  QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
  bar->setRange(inner->minimum(), inner->maximum());
  grid->addWidget(bar, 0, 1);

  // the streams lead here from now on
  _stdout = std::make_unique<StdoutRedirector>(this);
  _stderr = std::make_unique<StdoutRedirector>(this);
  _saved_stdout = std::cout.rdbuf(_stdout.get());
  _saved_stderr = std::cerr.rdbuf(_stderr.get());
  _redirected = true;
}

LogWindow::~LogWindow() {
  close();
  // whoever still holds a link (the logger's window sink) writes into nothing now; a
  // write in progress on another thread has finished when detach returns
  _stdout->link()->detach();
  _stderr->link()->detach();
  {
    std::lock_guard guard(_lock);
    _alive = false;
  }
  _receiver.reset();  // drops hand-overs not yet delivered
  delete _window.data();
}

void LogWindow::close() {
  if (!_redirected)
    return;
  if (std::cout.rdbuf() == _stdout.get())
    std::cout.rdbuf(_saved_stdout);
  if (std::cerr.rdbuf() == _stderr.get())
    std::cerr.rdbuf(_saved_stderr);
  _redirected = false;
}

void LogWindow::log(std::string_view msg) {
  if (!on_interface_thread()) {
    std::lock_guard guard(_lock);
    if (!_alive)
      return;
    _pending.append(msg);
    post_drain();
    return;
  }
  {
    std::lock_guard guard(_lock);
    _pending.append(msg);
  }
  while (append_part()) {
  }
  // Bring the display up to date. Paint and queued events run now (they may write again,
  // which nests here and keeps the order); user input waits until the handler that is
  // running has returned, so no second operation starts inside the first.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void LogWindow::post_drain() {
  if (_drain_posted)
    return;
  _drain_posted = true;
  QMetaObject::invokeMethod(
      _receiver.get(),
      [this] {
        {
          std::lock_guard guard(_lock);
          _drain_posted = false;
        }
        // a large backlog goes in in parts, each its own event, so the interface keeps
        // painting and answering between them
        if (append_part()) {
          std::lock_guard guard(_lock);
          if (_alive)
            post_drain();
        }
      },
      Qt::QueuedConnection);
}

bool LogWindow::append_part() {
  std::string text;
  bool more;
  {
    std::lock_guard guard(_lock);
    const std::size_t whole = whole_characters(std::string_view(_pending).substr(0, DRAIN_PART));
    text = _pending.substr(0, whole);
    _pending.erase(0, whole);
    more = whole_characters(std::string_view(_pending).substr(0, 4)) > 0;
  }
  if (text.empty() || !_text)
    return more && _text;
  _text->setReadOnly(false);
  QTextCursor end(_text->document());
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  QScrollBar* bar = _text->verticalScrollBar();
  bar->setValue(bar->maximum());
  _text->setReadOnly(true);
  return more;
}
