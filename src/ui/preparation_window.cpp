/*
 * Shows a preparation job by polling it: the constructor builds the widgets, creates the job and
 * starts a timer that copies the job's rows into the table. When every row has reached an end and
 * the job reports itself finished, refresh_rows() hands over to ended(), which stops the timer and
 * swaps the stop button for export and close. running() asks the job directly, so it can be called
 * only while _job exists.
 */
#include "ui/preparation_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "lib/logger.h"
#include "ui/job_window_parts.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The order must match the headings given to make_job_table; the last enumerator is the number of
// columns, 5.
enum Column { serial, step, cmdb, address, message, columns };

}  // namespace

PreparationWindow::PreparationWindow(QWidget* parent, std::vector<std::string> serials,
                                     PreparationSettings settings, PreparationPeers peers) {
  // The first callback reads _job, which is created further down, so it must not be called before
  // then. on_closed is tested at the time of the call because it is assigned after construction.
  _window = new BusyWindow(
      parent, [this] { return running(); },
      [this] {
        if (on_closed)
          on_closed();
      });
  _window->setWindowTitle(QStringLiteral("一键准备"));
  _window->setWindowModality(Qt::ApplicationModal);
  _window->resize(900, 420);
  auto* layout = new QVBoxLayout(_window);

  _table =
      make_job_table(_window, static_cast<int>(serials.size()), QStringLiteral("一键准备设备列表"),
                     {QStringLiteral("序列号"), QStringLiteral("步骤"), QStringLiteral("CMDB ID"),
                      QStringLiteral("地址"), QStringLiteral("消息")},
                     {170, 130, 90, 110});
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(_table, 1);

  auto* buttons = new QHBoxLayout();
  _summary = new QLabel(_window);
  // read out by its text, as it changes
  buttons->addWidget(_summary, 1);
  _stop = new QPushButton(QStringLiteral("停止"), _window);
  _export = new QPushButton(QStringLiteral("导出CSV"), _window);
  _close = new QPushButton(QStringLiteral("关闭"), _window);
  _export->setEnabled(false);
  _close->setEnabled(false);
  for (QPushButton* button : {_stop, _export, _close})
    buttons->addWidget(button);
  layout->addLayout(buttons);
  QObject::connect(_stop, &QPushButton::clicked, [this] { stop(); });
  QObject::connect(_export, &QPushButton::clicked, [this] {
    ask_csv_path(_window, QStringLiteral("导出一键准备结果"), QStringLiteral("一键准备结果.csv"),
                 [this](const std::filesystem::path& path) { export_csv(path); });
  });
  QObject::connect(_close, &QPushButton::clicked, [this] { _window->close(); });

  logger.info("一键准备开始：" + std::to_string(serials.size()) + "台设备，同时" +
              std::to_string(settings.bound) + "台");
  // serials is moved away here, so its size had to be read above for the table and the log.
  _job = std::make_unique<OneStepPreparation>(std::move(serials), settings, std::move(peers));
  _timer = new QTimer(_window);
  _timer->setInterval(100);
  QObject::connect(_timer, &QTimer::timeout, [this] { refresh_rows(); });
  _timer->start();
  // Fills the table at once instead of leaving it blank until the first tick 100 ms later.
  refresh_rows();
  _window->show();
}

PreparationWindow::~PreparationWindow() {
  if (_timer)
    _timer->stop();
  // The job goes before the window. Deleting the window then takes its child widgets and the timer
  // with it, so the raw pointers need no delete of their own.
  _job.reset();
  delete _window.data();
}

void PreparationWindow::stop() {
  // The log line appears only if the job reports that this call stopped it; the button is disabled
  // either way.
  if (_job->stop())
    logger.info("一键准备：已停止，正在结束进行中的设备");
  _stop->setEnabled(false);
  refresh_rows();
}

bool PreparationWindow::running() const {
  return !_job->finished();
}

void PreparationWindow::refresh_rows() {
  // One copy serves both cells and counts, so the summary agrees with the rows shown. Entry i
  // fills table row i, whose number was fixed in the constructor.
  const auto rows = _job->rows();
  std::size_t done = 0, failed = 0, stopped = 0, cancelled = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    const PreparationRow& reached = rows[i];
    const QColor colour = step_colour(reached.step);
    set_cell(_table, row, serial, q(reached.serial));
    set_cell(_table, row, step, QString::fromUtf8(preparation_step_text(reached.step)), colour);
    set_cell(_table, row, cmdb, q(reached.cmdb_id));
    set_cell(_table, row, address, q(reached.ip));
    // a tool's answer may end in a line feed: the cell keeps to one line
    set_message_cell(_table, row, message, q(reached.message).simplified(), colour);
    if (reached.step == PreparationStep::done)
      ++done;
    else if (reached.step == PreparationStep::failed)
      ++failed;
    else if (reached.step == PreparationStep::stopped)
      ++stopped;
    else if (reached.step == PreparationStep::cancelled)
      ++cancelled;
  }
  // Any step other than these four counts as still under way. With 5 terminals, 2 done, 1 failed
  // and 1 cancelled, the summary reads 4/5.
  const std::size_t ended_count = done + failed + stopped + cancelled;
  QString summary = QStringLiteral("进行中：已结束 %1/%2 台（完成 %3，失败 %4")
                        .arg(ended_count)
                        .arg(rows.size())
                        .arg(done)
                        .arg(failed);
  if (stopped > 0)
    summary += QStringLiteral("，已停止 %1").arg(stopped);
  if (cancelled > 0)
    summary += QStringLiteral("，已取消 %1").arg(cancelled);
  _summary->setText(summary + QStringLiteral("）"));
  // Rows alone do not suffice: export_csv() refuses while the job is unfinished, so the buttons
  // wait for both.
  if (ended_count == rows.size() && _job->finished())
    ended();
}

// Can run more than once, since refresh_rows() is public. Each refresh writes the in-progress
// prefix again, so the replacement is repeated, while _reported keeps the log to one line.
void PreparationWindow::ended() {
  _timer->stop();
  _stop->setEnabled(false);
  _export->setEnabled(true);
  _close->setEnabled(true);
  QString text = _summary->text();
  text.replace(QStringLiteral("进行中："), QStringLiteral("已结束："));
  _summary->setText(text);
  if (!_reported) {
    _reported = true;
    logger.info("一键准备" + text.toStdString());
  }
}

bool PreparationWindow::export_csv(const std::filesystem::path& path) {
  // Refused without a box; save_csv is reached only after the job has finished.
  if (running())
    return false;
  return save_csv(_window, path, _job->csv(), "一键准备结果");
}
