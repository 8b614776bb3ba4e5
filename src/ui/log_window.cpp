#include "log_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <iostream>

#include "interface_thread.h"
#include "ui/window_place.h"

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

bool starts_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// Where the first `count` characters of `text` end, and how many characters it holds.
std::pair<std::size_t, std::size_t> characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i]))
      continue;
    if (seen == count && end == text.size())
      end = i;
    ++seen;
  }
  return {end, seen};
}

std::string cut_note(std::size_t left_out) {
  return "…（另有" + std::to_string(left_out) + "个字符，见log.txt）";
}

// What a window manager's frame adds around a window: borders and a title bar.
constexpr int FRAME_WIDTH = 16;
constexpr int FRAME_HEIGHT = 48;

}  // namespace

LogWindow::LogWindow(QWidget* parent) : _receiver(std::make_unique<QObject>()) {
  auto* window = new QWidget(parent, Qt::Window);
  _window = window;
  window->setWindowTitle(QStringLiteral("日志记录"));
  window->setFixedSize(window_width, window_height);
  if (parent != nullptr) {
    // beside the main window where the screen has room, else in its corner under it (a
    // laptop's screen): never over the main window's controls
    const QScreen* screen = parent->screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize framed = window->size() + QSize(FRAME_WIDTH, FRAME_HEIGHT);
    window->move(place_beside(parent->frameGeometry(), framed, room));
  }
  window->show();
  if (parent != nullptr)
    parent->raise();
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
  text->setMaximumBlockCount(MAX_LINES);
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
  _bar = bar;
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

void LogWindow::take(std::string_view msg) {
  while (!msg.empty()) {
    const std::size_t line_end = msg.find('\n');
    const std::string_view part = msg.substr(0, line_end);
    const std::size_t room = MAX_LINE - std::min(_line_characters, MAX_LINE);
    const auto [end, count] = characters(part, room);
    // once a line has been cut, the rest of it is left out, a character's tail too
    _pending.append(part.substr(0, _line_cut > 0 ? 0 : end));
    _line_characters += std::min(count, room);
    _line_cut += count - std::min(count, room);
    if (line_end == std::string_view::npos)
      break;
    if (_line_cut > 0)
      _pending += cut_note(_line_cut);
    _pending += '\n';
    _line_characters = 0;
    _line_cut = 0;
    msg.remove_prefix(line_end + 1);
  }
  if (_pending.size() > MAX_PENDING) {
    // The interface thread is far behind: what it could not show yet gives way, oldest
    // first, at a line end, and the window says so.
    std::size_t cut = _pending.find('\n', _pending.size() - MAX_PENDING / 2);
    cut = cut == std::string::npos ? _pending.size() - MAX_PENDING / 2 : cut + 1;
    _pending.erase(0, cut);
    _pending.insert(0, "…（窗口来不及显示的" + std::to_string(cut) + "字节已略去，见log.txt）\n");
  }
}

void LogWindow::log(std::string_view msg) {
  if (!on_interface_thread()) {
    std::lock_guard guard(_lock);
    if (!_alive)
      return;
    take(msg);
    post_drain();
    return;
  }
  {
    std::lock_guard guard(_lock);
    take(msg);
  }
  while (append_part()) {
  }
  // Bring the display up to date by painting the text and its scroll bar now. Nothing
  // else runs inside a write: no queued event, no input, so no handler can start here
  // and wait for something that waits for the locks its caller holds.
  if (_text)
    _text->viewport()->repaint();
  if (_bar)
    _bar->repaint();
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
  trim();
  QScrollBar* bar = _text->verticalScrollBar();
  bar->setValue(bar->maximum());
  _text->setReadOnly(true);
  return more;
}

void LogWindow::trim() {
  QTextDocument* document = _text->document();
  if (document->characterCount() <= MAX_CHARACTERS)
    return;
  // Whole lines leave from the top, down to a sixteenth below the limit, so that the
  // next writes do not each pay for a removal.
  const int excess = document->characterCount() - MAX_CHARACTERS + MAX_CHARACTERS / 16;
  QTextBlock last = document->findBlock(excess);
  const int until = last.next().isValid() ? last.next().position() : last.position();
  QTextCursor top(document);
  top.setPosition(0);
  top.setPosition(until, QTextCursor::KeepAnchor);
  top.removeSelectedText();
}
