// The log window: what it shows, in which order, from which thread, and after it is gone.
#include "ui/log_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "lib/logger.h"
#include "support/qt_events.h"

namespace {

using ::testing::HasSubstr;

std::string shown(const LogWindow& window) {
  return window.text_area()->toPlainText().toStdString();
}

// Keeps the test's own standard streams and gives them back at the end.
class LogWindowTest : public ::testing::Test {
 protected:
  LogWindowTest()
      : _out(std::cout.rdbuf(captured_out.rdbuf())), _err(std::cerr.rdbuf(captured_err.rdbuf())) {}
  ~LogWindowTest() override {
    std::cout.rdbuf(_out);
    std::cerr.rdbuf(_err);
  }
  std::ostringstream captured_out;
  std::ostringstream captured_err;
  QWidget parent;

 private:
  std::streambuf* _out;
  std::streambuf* _err;
};

TEST_F(LogWindowTest, WindowAndTextArea) {
  LogWindow window(&parent);
  QWidget* top = window.window();
  EXPECT_EQ(top->windowTitle().toStdString(), "日志记录");
  EXPECT_EQ(top->size(), QSize(640, 480));
  EXPECT_EQ(top->minimumSize(), top->maximumSize()) << "not resizable";
  EXPECT_TRUE(top->isVisible());
  EXPECT_EQ(top->parentWidget(), &parent);
  EXPECT_TRUE(top->isWindow());
  QPlainTextEdit* text = window.text_area();
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(text->toPlainText().isEmpty());
  const QFontMetrics metrics(text->font());
  QCoreApplication::processEvents();
  EXPECT_GE(text->viewport()->width(), 80 * metrics.horizontalAdvance(QLatin1Char('0')));
  EXPECT_GE(text->viewport()->height(), 24 * metrics.lineSpacing());
  EXPECT_LE(text->geometry().right(), 640) << "the text area fits the window";
}

TEST_F(LogWindowTest, WritesAppearUnchangedScrolledToTheEndAndUneditable) {
  LogWindow window(&parent);
  for (int i = 0; i < 200; ++i)
    window.log("line " + std::to_string(i) + "\n");
  QScrollBar* bar = window.text_area()->verticalScrollBar();
  bar->setValue(0);  // the user scrolls back
  window.log("a text without line end");
  window.log(" and its end\n");
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_THAT(shown(window), HasSubstr("line 199\na text without line end and its end\n"));

  // a long line runs on to the right, out of view
  const std::string long_line(500, 'x');
  window.log(long_line + "\n");
  EXPECT_EQ(window.text_area()->document()->lineCount(),
            window.text_area()->document()->blockCount());
  EXPECT_EQ(window.text_area()->horizontalScrollBar()->value(), 0);

  // typing changes nothing
  const std::string before = shown(window);
  window.text_area()->setFocus();
  QTest::keyClicks(window.text_area(), "typed");
  QTest::keyClick(window.text_area(), Qt::Key_Backspace);
  EXPECT_EQ(shown(window), before);

  // a character written in two pieces shows once, whole
  window.log("\xe4\xb8");
  window.log("\xad\n");
  EXPECT_THAT(shown(window), HasSubstr(long_line + "\n中\n"));
}

TEST_F(LogWindowTest, StandardStreamsLeadHereUntilClose) {
  LogWindow window(&parent);
  std::cout << "printed" << std::endl;
  std::cerr << "error text\n";
  EXPECT_EQ(shown(window), "printed\nerror text\n");
  EXPECT_EQ(captured_out.str(), "");
  window.close();
  std::cout << "after close\n";
  std::cerr << "error after close\n";
  EXPECT_EQ(captured_out.str(), "after close\n");
  EXPECT_EQ(captured_err.str(), "error after close\n");
  EXPECT_EQ(shown(window), "printed\nerror text\n");
}

TEST_F(LogWindowTest, WritesFromOtherThreadsKeepTheirOrder) {
  LogWindow window(&parent);
  constexpr int threads = 4, lines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&window, t] {
      for (int i = 0; i < lines; ++i)
        window.log("T" + std::to_string(t) + " " + std::to_string(i) + "\n");
    });
  }
  for (auto& w : writers)
    w.join();
  // written after every thread's last line, on the interface thread: shown after them
  window.log("last\n");
  const std::string text = shown(window);
  std::istringstream in(text);
  std::vector<int> next(threads, 0);
  std::string line, previous;
  int count = 0;
  while (std::getline(in, line)) {
    previous = line;
    if (line == "last")
      break;
    const int t = line[1] - '0';
    EXPECT_EQ(line, "T" + std::to_string(t) + " " + std::to_string(next[t])) << "out of order";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(previous, "last");
  EXPECT_EQ(count, threads * lines);
}

TEST_F(LogWindowTest, ALargeBacklogIsShownWhole) {
  LogWindow window(&parent);
  // 300 000 bytes from another thread, with multi-byte characters across every boundary
  std::string big;
  for (int i = 0; big.size() < 300000; ++i)
    big += "行" + std::to_string(i) + "\n";
  std::thread writer([&] { window.log(big); });
  writer.join();
  ASSERT_TRUE(process_until([&] { return shown(window).size() == big.size(); }));
  EXPECT_TRUE(shown(window) == big);
  // a backlog left by other threads is shown before an interface thread's write returns
  std::thread second([&] { window.log(big); });
  second.join();
  window.log("last\n");
  EXPECT_TRUE(shown(window) == big + big + "last\n");
}

TEST_F(LogWindowTest, WritesNestedInTheDisplayUpdateKeepTheirOrder) {
  LogWindow window(&parent);
  QTimer::singleShot(0, [&] {
    window.log("inner 1\n");
    QTimer::singleShot(0, [&] { window.log("inner 2\n"); });
  });
  window.log("outer\n");
  ASSERT_TRUE(process_until([&] { return shown(window).find("inner 2") != std::string::npos; }));
  EXPECT_EQ(shown(window), "outer\ninner 1\ninner 2\n");
}

// A write on the interface thread is painted before it returns, and runs nothing else:
// an event posted before it stays queued. Had the write run it, this one would wait for
// a thread that logs, while the write holds the logging sinks' locks: a deadlock.
TEST_F(LogWindowTest, AWriteIsPaintedAndRunsNoQueuedEvent) {
  QWidget owner;
  owner.show();
  LogWindow window(&owner);
  logger.updateStreamHandler();
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } counter;
  window.text_area()->viewport()->installEventFilter(&counter);
  QCoreApplication::processEvents();
  bool ran = false;
  bool other_thread_logged = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    auto other = std::async(std::launch::async, [] { logger.info("from another thread"); });
    other_thread_logged = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  counter.paints = 0;
  logger.info("written on the interface thread");
  EXPECT_FALSE(ran) << "the posted event ran inside the write";
  EXPECT_GT(counter.paints, 0) << "the text was not painted before the write returned";
  EXPECT_THAT(shown(window), HasSubstr("written on the interface thread\n"));
  ASSERT_TRUE(process_until([&] { return ran; }));
  EXPECT_TRUE(other_thread_logged);
  window.close();
}

// Lines longer than the window's limit show cut, with a note of what was left out;
// characters are counted, not bytes, and a line written in pieces is cut once.
TEST_F(LogWindowTest, LongLinesShowCutWithANote) {
  LogWindow window(&parent);
  const std::size_t limit = LogWindow::MAX_LINE;
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  };
  const std::string a(limit, 'a');
  std::string chinese;
  for (std::size_t i = 0; i < limit + 3; ++i)
    chinese += "中";
  std::string chinese_kept;
  for (std::size_t i = 0; i < limit; ++i)
    chinese_kept += "中";
  const Case cases[] = {
      {{a + "\n"}, a + "\n"},
      {{a + "b\n"}, a + "…（另有1个字符，见log.txt）\n"},
      {{chinese + "\n"}, chinese_kept + "…（另有3个字符，见log.txt）\n"},
      // pieces across the limit; a character split over two writes past the limit
      {{std::string(limit - 2, 'a'), "bcd", "e\xe4\xb8", "\xad", "f\n"},
       std::string(limit - 2, 'a') + "bc…（另有4个字符，见log.txt）\n"},
      // two lines in one write: only the long one is cut
      {{a + "xy\nshort\n"}, a + "…（另有2个字符，见log.txt）\nshort\n"},
  };
  for (const auto& c : cases) {
    window.text_area()->clear();
    for (const auto& piece : c.pieces)
      window.log(piece);
    EXPECT_TRUE(shown(window) == c.expected) << c.expected.substr(c.expected.size() - 40);
  }
}

// The window keeps its last lines and a bounded amount of text; older lines leave it.
TEST_F(LogWindowTest, TheWindowKeepsItsLastLinesWithinItsLimits) {
  LogWindow window(&parent);
  QPlainTextEdit* text = window.text_area();
  for (int i = 0; i < LogWindow::MAX_LINES + 50; ++i)
    window.log(std::to_string(i) + "\n");
  EXPECT_LE(text->blockCount(), LogWindow::MAX_LINES + 1);
  EXPECT_EQ(text->document()->firstBlock().text().toStdString(), "51")
      << "the oldest lines left first";
  EXPECT_EQ(text->document()->lastBlock().previous().text().toStdString(),
            std::to_string(LogWindow::MAX_LINES + 49));

  // long lines reach the character limit long before the line limit
  text->clear();
  // long, but shown whole
  const std::size_t length = LogWindow::MAX_LINE - 24;
  const std::string line(length, 'x');
  const int lines = LogWindow::MAX_CHARACTERS / static_cast<int>(length) + 500;
  for (int i = 0; i < lines; ++i)
    window.log(std::to_string(i) + line + "\n");
  EXPECT_LE(text->document()->characterCount(), LogWindow::MAX_CHARACTERS);
  EXPECT_GT(text->document()->characterCount(), LogWindow::MAX_CHARACTERS / 2);
  EXPECT_EQ(text->document()->lastBlock().previous().text().toStdString(),
            std::to_string(lines - 1) + line);
  const QString first = text->document()->firstBlock().text();
  EXPECT_TRUE(first.endsWith(QString::fromStdString(line)) && first.front().isDigit())
      << "whole lines leave";
}

// Text from other threads that the interface thread has not taken yet is bounded: when
// it runs far behind, the oldest waiting lines give way, and the window says so.
TEST_F(LogWindowTest, TextWaitingForTheWindowIsBounded) {
  LogWindow window(&parent);
  const std::size_t length = LogWindow::MAX_LINE - 24;
  const std::string line(length, 'w');
  const int lines = static_cast<int>(LogWindow::MAX_PENDING / length) + 1000;
  std::thread writer([&] {
    for (int i = 0; i < lines; ++i)
      window.log(std::to_string(i) + line + "\n");
  });
  writer.join();  // nothing was shown meanwhile: this thread ran no events
  const std::string last = std::to_string(lines - 1) + line;
  // 8 MiB in parts of 64 KiB, one event each: slow under ThreadSanitizer
  ASSERT_TRUE(process_until(
      [&] {
        return window.text_area()->document()->lastBlock().previous().text().toStdString() == last;
      },
      std::chrono::seconds(120)));
  const std::string text = shown(window);
  EXPECT_THAT(text, ::testing::MatchesRegex(
                        "…（窗口来不及显示的[0-9]+字节已略去，见log.txt）\n[0-9]+w+\n(.|\n)*"));
  EXPECT_LE(text.size(), LogWindow::MAX_PENDING) << "the oldest half gave way";
  EXPECT_EQ(text.find("\n0" + line), std::string::npos);
}

TEST_F(LogWindowTest, WritingAfterTheWindowIsGoneIsHarmless) {
  std::atomic<bool> stop{false};
  std::shared_ptr<TextAreaLink> held;
  std::thread writer;
  {
    auto* owner = new QWidget;
    LogWindow window(owner);
    held = dynamic_cast<IORedirector*>(std::cerr.rdbuf())->link();
    writer = std::thread([&] {
      while (!stop)
        held->write("from a thread\n");
    });
    QCoreApplication::processEvents();
    delete owner;  // the main window goes first: the log window's widgets with it
    window.log("to a window that is gone\n");
    std::cerr << "printed while the object still exists\n";
  }
  // the object is gone too: the held link and the streams lead nowhere harmful
  held->write("after the window\n");
  std::cerr << "after the window\n";
  stop = true;
  writer.join();
  QCoreApplication::processEvents();
  EXPECT_THAT(captured_err.str(), HasSubstr("after the window\n"));
}

}  // namespace
