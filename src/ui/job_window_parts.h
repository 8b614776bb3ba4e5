#pragma once

#include <QCloseEvent>
#include <QColor>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

// What the windows of jobs on many terminals (the batch, the one-step preparation) share.

// A job's window refuses to close while its job runs: the technician sees every outcome.
class BusyWindow : public QWidget {
 public:
  BusyWindow(QWidget* parent, std::function<bool()> busy, std::function<void()> closed)
      : QWidget(parent, Qt::Window), _busy(std::move(busy)), _closed(std::move(closed)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (_busy()) {
      event->ignore();
      return;
    }
    event->accept();
    _closed();
  }

 private:
  std::function<bool()> _busy;
  std::function<void()> _closed;
};

// The colour of a terminal's step in a job's rows: done, failed, stopped, not started
// (queued or cancelled), or under way.
template <class Step>
QColor step_colour(Step step) {
  switch (step) {
    case Step::done:
      return QColor("green");
    case Step::failed:
      return QColor("red");
    case Step::stopped:
      return QColor("darkorange");
    case Step::cancelled:
    case Step::queued:
      return QColor("grey");
    default:
      return QColor("black");
  }
}

// Sets a cell's text (and colour), making its item when there is none yet; an unchanged
// text is left alone (a screen reader hears no change).
inline void set_cell(QTableWidget* table, int row, int column, const QString& text,
                     const QColor& colour = QColor()) {
  QTableWidgetItem* item = table->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    table->setItem(row, column, item);
  }
  if (item->text() != text)
    item->setText(text);
  if (colour.isValid())
    item->setForeground(colour);
}

// A row's message: the text, cut at the column's edge, and whole in its tooltip (a cell
// with a tooltip of its own, a screenshot's, keeps that).
inline void set_message_cell(QTableWidget* table, int row, int column, const QString& text,
                             const QColor& colour = QColor(), bool own_tooltip = false) {
  set_cell(table, row, column, text, colour);
  if (!own_tooltip && table->item(row, column)->toolTip() != text)
    table->item(row, column)->setToolTip(text);
}

// A job's table of `rows` terminals: the columns `headers` (the first ones `widths` wide,
// the last stretched), one line of text per row so a school's terminals are in sight at
// once, whole rows selected.
QTableWidget* make_job_table(QWidget* parent, int rows, const QString& name,
                             const QStringList& headers, std::initializer_list<int> widths);

// Writes a job's rows as CSV (`text`) to `path`: true and a log line naming `what` ("已导出
// <what>：<path>"), or false with the box "导出失败".
bool save_csv(QWidget* parent, const std::filesystem::path& path, const std::string& text,
              const std::string& what);

// Asks where to save a job's CSV (`title`, `suggested` file name) and, unless the
// technician gives up, hands the path to `save`.
void ask_csv_path(QWidget* parent, const QString& title, const QString& suggested,
                  const std::function<void(const std::filesystem::path&)>& save);
