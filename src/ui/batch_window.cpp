#include "ui/batch_window.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "lib/fleet/csv.h"
#include "lib/logger.h"
#include "lib/network_utils.h"
#include "lib/scratch_folder.h"
#include "lib/whole_file.h"
#include "ui/device_window.h"
#include "ui/job_window_parts.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"
#include "ui/screenshot_window.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

enum Column { identifier, cmdb, address, maker, platform, step, progress, message, columns };

// The message cell of a row whose screenshot was saved: the file it is in.
constexpr int SCREENSHOT_ROLE = Qt::UserRole + 7;
// A thumbnail's size in the rows, in proportion to a 16:9 screen.
constexpr QSize THUMBNAIL(96, 54);

const char* maker_name(Manufacturer found) {
  switch (found) {
    case Manufacturer::Hik:
      return "海康威视";
    case Manufacturer::DaHua:
      return "大华";
    case Manufacturer::ChuWo:
      return "触沃";
    default:
      return "未知";
  }
}

QString mib(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString progress_cell(const BatchRow& row) {
  switch (row.step) {
    case BatchStep::downloading:
    case BatchStep::pushing:
      if (row.total > 0)
        return q(row.file) + QStringLiteral("：%1 / %2 MiB").arg(mib(row.done), mib(row.total));
      return q(row.file);
    case BatchStep::installing:
      return q(row.file);
    case BatchStep::rebooting:
      if (row.total > 0)
        return QStringLiteral("已等待%1秒 / 最长%2秒").arg(row.done).arg(row.total);
      return {};
    default:
      return {};
  }
}

constexpr int PLATFORM_ROLE = Qt::UserRole + 1;
const char* const NOT_PROBED = "未检测";

QString platform_name(int index) {
  return q(DeviceWindow::platforms[static_cast<std::size_t>(index)].first);
}

// The device type cell's editor: a drop-down of the types, named for a screen reader.
class PlatformDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    auto* box = new QComboBox(parent);
    box->setAccessibleName(
        QStringLiteral("设备类型 %1").arg(index.siblingAtColumn(address).data().toString()));
    for (const auto& [shown, id] : DeviceWindow::platforms)
      box->addItem(q(shown));
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QComboBox*>(editor)->setCurrentIndex(index.data(PLATFORM_ROLE).toInt());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    const int chosen = static_cast<QComboBox*>(editor)->currentIndex();
    if (chosen < 0)
      return;
    model->setData(index, chosen, PLATFORM_ROLE);
    model->setData(index, platform_name(chosen), Qt::DisplayRole);
  }
};

}  // namespace

BatchWindow::BatchWindow(QWidget* parent,
                         std::vector<std::shared_ptr<const DiscoveryServiceInfo>> terminals,
                         std::shared_ptr<JournalRecorder> journal, Present present)
    : _journal(std::move(journal)), _present(std::move(present)) {
  for (const auto& info : terminals)
    _terminals.push_back({info->uuid(), info->ip(), info->cmdb_id(), ""});
  package_directory =
      std::filesystem::current_path() / ScratchFolder::ROOT /
      ("batch-" +
       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")).toStdString() +
       "-" + std::to_string(::getpid()));

  _window = new BusyWindow(
      parent, [this] { return running(); },
      [this] {
        if (on_closed)
          on_closed();
      });
  _window->setWindowTitle(QStringLiteral("批量操作"));
  _window->setWindowModality(Qt::ApplicationModal);
  _window->resize(1000, 600);
  auto* layout = new QVBoxLayout(_window);

  auto* setup = new QGridLayout();
  _setup = std::make_unique<BatchSetup>(_window, setup);
  layout->addLayout(setup);
  QObject::connect(_setup->operation, &QComboBox::currentIndexChanged,
                   [this] { operation_changed(); });

  _table = make_job_table(
      _window, static_cast<int>(_terminals.size()), QStringLiteral("批量操作设备列表"),
      {QStringLiteral("标识"), QStringLiteral("CMDB ID"), QStringLiteral("地址"),
       QStringLiteral("厂家"), QStringLiteral("设备类型"), QStringLiteral("状态"),
       QStringLiteral("进度"), QStringLiteral("消息")},
      {130, 80, 90, 70, 100, 80, 190});
  _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _table->setItemDelegateForColumn(platform, new PlatformDelegate(_table));
  for (int row = 0; row < static_cast<int>(_terminals.size()); ++row) {
    const BatchTerminal& terminal = _terminals[static_cast<std::size_t>(row)];
    set_cell(_table, row, identifier, q(terminal.uuid));
    set_cell(_table, row, cmdb, q(terminal.cmdb_id));
    set_cell(_table, row, address, q(terminal.ip));
    set_cell(_table, row, maker, QString::fromUtf8(NOT_PROBED), QColor("grey"));
    set_cell(_table, row, platform, platform_name(0));
    _table->item(row, platform)->setData(PLATFORM_ROLE, 0);
    set_cell(_table, row, step, QString::fromUtf8(batch_step_text(BatchStep::queued)),
             step_colour(BatchStep::queued));
  }
  // only the device type is edited in place, and only before a deploy starts
  for (int row = 0; row < _table->rowCount(); ++row) {
    for (int column = 0; column < columns; ++column) {
      if (QTableWidgetItem* item = _table->item(row, column); item && column != platform)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
  }
  _table->setIconSize(THUMBNAIL);
  QObject::connect(_table, &QTableWidget::cellClicked, [this](int row, int column) {
    if (column == message)
      open_screenshot(row);
  });
  layout->addWidget(_table, 1);

  auto* types = new QHBoxLayout();
  _type = new QComboBox(_window);
  for (const auto& [shown, id] : DeviceWindow::platforms)
    _type->addItem(q(shown));
  _type->setCurrentIndex(-1);
  // its caption names it for a screen reader (a drop-down's own name is its current text)
  auto* type_caption = new QLabel(QStringLiteral("所选设备的设备类型"), _window);
  type_caption->setBuddy(_type);
  types->addWidget(type_caption);
  types->addWidget(_type);
  _detect = new QPushButton(QStringLiteral("检测厂家"), _window);
  types->addWidget(_detect);
  types->addStretch(1);
  layout->addLayout(types);
  QObject::connect(_type, &QComboBox::activated, [this](int index) {
    for (const QModelIndex& row : _table->selectionModel()->selectedRows())
      set_platform(row.row(), index);
  });
  QObject::connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged,
                   [this] { selection_changed(); });
  QObject::connect(_detect, &QPushButton::clicked, [this] { detect_makers(); });

  auto* buttons = new QHBoxLayout();
  _summary = new QLabel(QStringLiteral("共%1台设备，选择操作后点击[开始]").arg(_terminals.size()),
                        _window);
  buttons->addWidget(_summary, 1);
  _start = new QPushButton(QStringLiteral("开始"), _window);
  _stop = new QPushButton(QStringLiteral("停止"), _window);
  _cancel = new QPushButton(QStringLiteral("取消等待中的设备"), _window);
  _export = new QPushButton(QStringLiteral("导出CSV"), _window);
  _close = new QPushButton(QStringLiteral("关闭"), _window);
  _continue = new QPushButton(QStringLiteral("部署并重启验证"), _window);
  _continue->setToolTip(QStringLiteral(
      "为健康检查成功的设备部署最新软件（已是该版本的不重新安装），之后重启并验证桌面"));
  _continue->setAccessibleDescription(_continue->toolTip());
  _continue->hide();
  buttons->addWidget(_continue);
  _stop->setEnabled(false);
  _cancel->setEnabled(false);
  _export->setEnabled(false);
  for (QPushButton* button : {_start, _stop, _cancel, _export, _close})
    buttons->addWidget(button);
  layout->addLayout(buttons);
  QObject::connect(_start, &QPushButton::clicked, [this] { start(); });
  QObject::connect(_stop, &QPushButton::clicked, [this] { stop(); });
  QObject::connect(_cancel, &QPushButton::clicked, [this] { cancel_pending(); });
  QObject::connect(_export, &QPushButton::clicked, [this] {
    ask_csv_path(_window, QStringLiteral("导出批量操作结果"), QStringLiteral("批量操作结果.csv"),
                 [this](const std::filesystem::path& path) { export_csv(path); });
  });
  QObject::connect(_close, &QPushButton::clicked, [this] { _window->close(); });
  QObject::connect(_continue, &QPushButton::clicked, [this] {
    if (!_batch || !_batch->run().finished() || !on_deploy_and_verify)
      return;
    std::vector<std::string> reached;
    const auto rows = _batch->run().rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].step == BatchStep::done)
        reached.push_back(_terminals[i].uuid);
    }
    _window->close();
    on_deploy_and_verify(reached);
  });

  _delivered.assign(_terminals.size(), 0);
  _timer = new QTimer(_window);
  _timer->setInterval(100);
  QObject::connect(_timer, &QTimer::timeout, [this] { refresh_rows(); });
  operation_changed();
}

BatchWindow::~BatchWindow() {
  if (_timer)
    _timer->stop();
  _batch.reset();
  delete _window.data();
}

void BatchWindow::set_status_source(StatusSource source) {
  _status = std::move(source);
  if (_status.refresh && _setup->operation->findText(QStringLiteral("刷新状态")) < 0)
    _setup->operation->addItem(QStringLiteral("刷新状态"));
}

bool BatchWindow::status_mode() const {
  return _setup->status_chosen();
}

bool BatchWindow::select_operation(BatchOperation operation) {
  return !_batch && !_status_started && _setup->select(operation);
}

QString BatchWindow::platform_text(int row) const {
  const QTableWidgetItem* item = _table->item(row, platform);
  return item ? item->text() : QString();
}

void BatchWindow::set_platform(int row, int index) {
  QTableWidgetItem* item = _table->item(row, platform);
  if (item == nullptr || index < 0 || index >= static_cast<int>(DeviceWindow::platforms.size()))
    return;
  item->setData(PLATFORM_ROLE, index);
  item->setText(platform_name(index));
  selection_changed();
}

void BatchWindow::selection_changed() {
  // the drop-down shows the type the selected rows share (none when they differ)
  int shared = -1;
  bool first = true;
  for (const QModelIndex& row : _table->selectionModel()->selectedRows()) {
    const int index = _table->item(row.row(), platform)->data(PLATFORM_ROLE).toInt();
    shared = first || shared == index ? index : -1;
    first = false;
  }
  _type->setCurrentIndex(shared);
}

void BatchWindow::open() {
  _window->show();
  _window->raise();
  _window->activateWindow();
  if (deploy_chosen())
    detect_makers();
}

std::optional<BatchOperation> BatchWindow::chosen_operation() const {
  return _setup->chosen();
}

bool BatchWindow::deploy_chosen() const {
  const auto chosen = chosen_operation();
  return chosen && deploys(*chosen);
}

void BatchWindow::detect_makers() {
  std::vector<int> rows;
  for (int row = 0; row < _table->rowCount(); ++row) {
    if (_table->item(row, maker)->text() == QString::fromUtf8(NOT_PROBED))
      rows.push_back(row);
  }
  if (rows.empty() || _batch || _status_started)
    return;
  const std::size_t count = rows.size();
  std::vector<Manufacturer> makers(count, Manufacturer::Unknown);
  std::vector<char> probed(count, 0);
  {
    ProgressDialog dialog(_window, QStringLiteral("检测设备厂家"),
                          QStringLiteral("正在检测设备厂家（0/%1）…").arg(count));
    dialog.allow_cancel_after(std::chrono::milliseconds(0));
    std::atomic<std::size_t> ended{0};
    dialog.run([&] {
      BatchRun probes(
          count, probes_at_once,
          [&](std::size_t index, const ProgressCallback&, std::stop_token stop) -> OperationResult {
            makers[index] = ShellDeviceOperator::_get_device_manufacturer(
                _terminals[static_cast<std::size_t>(rows[index])].ip, timeouts, stop);
            probed[index] = !stop.stop_requested();
            return std::nullopt;
          },
          [&](std::size_t, const BatchRow&) {
            dialog.report(QStringLiteral("正在检测设备厂家（%1/%2）…").arg(++ended).arg(count));
          });
      // "取消" (or an interrupt): the probes under way end at their wait, the rest never start
      const std::stop_callback cancel(dialog.stop_token(), [&probes] { probes.stop(); });
      probes.wait();
    });
  }
  std::size_t done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!probed[i])
      continue;
    ++done;
    const int row = rows[i];
    set_cell(_table, row, maker, QString::fromUtf8(maker_name(makers[i])), QColor("black"));
    // as the device window suggests: the Hik type for Hik terminals, else the first
    set_platform(row, makers[i] == Manufacturer::Hik ? 1 : 0);
  }
  if (done < count) {
    logger.info("批量操作：已取消检测设备厂家，" + std::to_string(count - done) +
                "台设备未检测，请为其选择设备类型");
  }
}

void BatchWindow::operation_changed() {
  const bool deploy = deploy_chosen() && !_batch && !_status_started;
  _setup->follow(_batch || _status_started);
  _type->setEnabled(deploy);
  _detect->setEnabled(deploy);
  _start->setEnabled(!_batch && !_status_started && (chosen_operation() || status_mode()));
  // a deploy suggests each terminal's type from its maker: probed once chosen
  if (deploy && _window->isVisible())
    detect_makers();
  _table->setEditTriggers(deploy ? QAbstractItemView::DoubleClicked |
                                       QAbstractItemView::SelectedClicked |
                                       QAbstractItemView::EditKeyPressed
                                 : QAbstractItemView::NoEditTriggers);
}

bool BatchWindow::start() {
  if (_batch || _status_started || _terminals.empty())
    return false;
  if (status_mode()) {
    std::vector<std::string> uuids;
    for (const auto& terminal : _terminals)
      uuids.push_back(terminal.uuid);
    for (QWidget* part : {static_cast<QWidget*>(_setup->operation),
                          static_cast<QWidget*>(_setup->bound), static_cast<QWidget*>(_start)})
      part->setEnabled(false);
    _status_started = true;
    _status.refresh(uuids);
    _timer->start();
    refresh_rows();
    return true;
  }
  if (!chosen_operation()) {
    show_error(_window, "批量操作", "请先选择要执行的操作");
    return false;
  }
  BatchSettings settings = _setup->settings();
  settings.timeouts = timeouts;
  settings.reboot_check.hold = reboot_hold;
  for (int row = 0; row < _table->rowCount(); ++row) {
    const int type = _table->item(row, platform)->data(PLATFORM_ROLE).toInt();
    _terminals[static_cast<std::size_t>(row)].platform =
        DeviceWindow::platforms[static_cast<std::size_t>(type)].second;
  }
  // a type being edited in its cell is taken as it stands
  _table->setCurrentIndex(QModelIndex());
  std::vector<QWidget*> closed = _setup->boxes();
  closed.insert(closed.end(), {_start, _close, _type, _detect});
  for (QWidget* part : closed) {
    part->setEnabled(false);
  }
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _stop->setEnabled(true);
  _cancel->setEnabled(true);
  const OperationTexts& texts = batch_operation_texts(settings.operation);
  logger.info(std::string("批量操作[") + texts.operation + "]开始：" +
              std::to_string(_terminals.size()) + "台设备，同时" + std::to_string(settings.bound) +
              "台（每个网段，合计最多" + std::to_string(settings.whole_bound) + "台）");
  _batch = std::make_unique<DeviceBatch>(_terminals, settings, package_directory,
                                         HttpSettings::from_environment(), _journal, _present);
  _timer->start();
  refresh_rows();
  return true;
}

void BatchWindow::cancel_pending() {
  if (_batch && _batch->run().cancel_pending())
    logger.info("批量操作：已取消等待中的设备");
  refresh_rows();
}

void BatchWindow::stop() {
  if (_batch && _batch->stop())
    logger.info("批量操作：已停止，正在结束进行中的设备");
  _stop->setEnabled(false);
  _cancel->setEnabled(false);
  refresh_rows();
}

void BatchWindow::terminal_left(const std::string& uuid) {
  if (_batch)
    _batch->terminal_left(uuid);
}

bool BatchWindow::running() const {
  if (_status_started)
    return _timer->isActive();
  return _batch && !_batch->run().finished();
}

bool BatchWindow::refresh_status_rows() {
  const auto cell_text = [](const char* name, const StatusCell& cell) {
    switch (cell.state) {
      case StatusCell::State::answered:
        return QStringLiteral("%1：%2（%3）").arg(name, q(cell.code), q(cell.reason));
      case StatusCell::State::no_answer:
        return QStringLiteral("%1：无应答").arg(name);
      default:
        return QStringLiteral("%1：-").arg(name);
    }
  };
  std::size_t good = 0;
  std::size_t bad = 0;
  for (int row = 0; row < static_cast<int>(_terminals.size()); ++row) {
    const TerminalStatus* status = _status.status(_terminals[static_cast<std::size_t>(row)].uuid);
    const bool waiting = status == nullptr || status->http.state == StatusCell::State::waiting ||
                         status->mq.state == StatusCell::State::waiting;
    const bool fine = !waiting && status->http.good() && status->mq.good();
    const BatchStep reached = status == nullptr ? BatchStep::failed
                              : waiting         ? BatchStep::connecting
                              : fine            ? BatchStep::done
                                                : BatchStep::failed;
    set_cell(_table, row, step,
             reached == BatchStep::connecting ? QStringLiteral("等待应答")
                                              : QString::fromUtf8(batch_step_text(reached)),
             step_colour(reached));
    set_message_cell(_table, row, message,
                     status == nullptr ? QStringLiteral("设备已不在列表中或无CMDB ID，未查询")
                                       : cell_text("HTTP", status->http) + QStringLiteral("；") +
                                             cell_text("MQ", status->mq),
                     step_colour(reached));
    good += reached == BatchStep::done ? 1 : 0;
    bad += reached == BatchStep::failed ? 1 : 0;
  }
  _summary->setText(QStringLiteral("进行中：已应答 %1/%2 台（正常 %3，异常或无应答 %4）")
                        .arg(good + bad)
                        .arg(_terminals.size())
                        .arg(good)
                        .arg(bad));
  return good + bad == _terminals.size();
}

void BatchWindow::refresh_rows() {
  if (_status_started) {
    if (refresh_status_rows())
      ended();
    return;
  }
  if (!_batch)
    return;
  const auto rows = _batch->run().rows();
  std::size_t counts[4] = {0, 0, 0, 0};  // done, failed, cancelled, stopped
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    const BatchRow& reached = rows[i];
    set_cell(_table, row, step, QString::fromUtf8(batch_step_text(reached.step)),
             step_colour(reached.step));
    set_cell(_table, row, progress, progress_cell(reached));
    set_message_cell(_table, row, message, q(reached.message), step_colour(reached.step),
                     _table->item(row, message) != nullptr &&
                         !_table->item(row, message)->data(SCREENSHOT_ROLE).isNull());
    if (batch_step_final(reached.step) && !_delivered[i]) {
      _delivered[i] = 1;
      if (const auto facts = _batch->health(i); facts && on_health)
        on_health(_terminals[i].uuid, *facts, _batch->newest_versions());
      if (const auto installed = _batch->installed(i); !installed.empty() && on_installed)
        on_installed(_terminals[i].uuid, installed);
      if (const auto file = _batch->screenshot_file(i))
        show_thumbnail(row, *file);
    }
    if (reached.step == BatchStep::done)
      ++counts[0];
    else if (reached.step == BatchStep::failed)
      ++counts[1];
    else if (reached.step == BatchStep::cancelled)
      ++counts[2];
    else if (reached.step == BatchStep::stopped)
      ++counts[3];
  }
  const std::size_t ended_count = counts[0] + counts[1] + counts[2] + counts[3];
  QString summary = QStringLiteral("进行中：已结束 %1/%2 台（成功 %3，失败 %4，已取消 %5")
                        .arg(ended_count)
                        .arg(rows.size())
                        .arg(counts[0])
                        .arg(counts[1])
                        .arg(counts[2]);
  if (counts[3] > 0)
    summary += QStringLiteral("，已停止 %1").arg(counts[3]);
  _summary->setText(summary + QStringLiteral("）"));
  if (ended_count == rows.size() && _batch->run().finished())
    ended();
}

void BatchWindow::show_thumbnail(int row, const std::filesystem::path& file) {
  _table->item(row, message)->setData(SCREENSHOT_ROLE, q(file.string()));
  _table->item(row, message)->setToolTip(QStringLiteral("点击查看大图：%1").arg(q(file.string())));
  // a screen's PNG takes tens of milliseconds to decode: not on the interface thread
  QPointer<QTableWidget> table = _table;
  QThreadPool::globalInstance()->start([table, row, file] {
    QImage image(q(file.string()));
    if (!image.isNull())
      image = image.scaled(THUMBNAIL, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QMetaObject::invokeMethod(
        table,
        [table, row, image] {
          if (!table || image.isNull() || row >= table->rowCount())
            return;
          if (QTableWidgetItem* item = table->item(row, message)) {
            item->setIcon(QIcon(QPixmap::fromImage(image)));
            table->setRowHeight(row, THUMBNAIL.height() + 6);
          }
        },
        Qt::QueuedConnection);
  });
}

ScreenshotWindow* BatchWindow::open_screenshot(int row) {
  QTableWidgetItem* item = _table->item(row, message);
  const QString file = item ? item->data(SCREENSHOT_ROLE).toString() : QString();
  if (file.isEmpty())
    return nullptr;
  const std::filesystem::path path = file.toStdString();
  const auto png = read_whole_file(path);
  const auto size = png ? png_size(*png) : std::nullopt;
  if (!size) {
    show_error(_window, "无法打开截屏", "无法读取" + path.string());
    return nullptr;
  }
  const BatchTerminal& terminal = _terminals[static_cast<std::size_t>(row)];
  auto* view = new ScreenshotWindow(
      _window, terminal.cmdb_id.empty() ? terminal.ip : terminal.cmdb_id, terminal.ip);
  std::error_code unknown;
  const auto written = std::filesystem::last_write_time(path, unknown);
  const std::time_t when =
      unknown ? std::time(nullptr)
              : std::chrono::system_clock::to_time_t(
                    std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                        std::chrono::file_clock::to_sys(written)));
  view->show_screenshot(Screenshot{*png, size->first, size->second}, when, path);
  view->show();
  return view;
}

void BatchWindow::ended() {
  _timer->stop();
  if (_status_started) {
    _close->setEnabled(true);
    _export->setEnabled(true);
  }
  _stop->setEnabled(false);
  _cancel->setEnabled(false);
  _export->setEnabled(true);
  _close->setEnabled(true);
  QString text = _summary->text();
  text.replace(QStringLiteral("进行中："), QStringLiteral("已完成："));
  if (_batch) {
    if (const auto summary = _batch->summary_file())
      text += QStringLiteral("；诊断汇总：%1").arg(q(summary->string()));
  }
  _summary->setText(text);
  if (_batch && _batch->settings().operation == BatchOperation::health_check &&
      on_deploy_and_verify) {
    const auto rows = _batch->run().rows();
    const auto reached = std::count_if(
        rows.begin(), rows.end(), [](const BatchRow& row) { return row.step == BatchStep::done; });
    if (reached > 0) {
      _continue->setText(QStringLiteral("部署并重启验证（%1台）").arg(reached));
      _continue->setAccessibleName(QStringLiteral("部署并重启验证"));
      _continue->show();
    }
  }
  if (!_reported) {
    _reported = true;
    logger.info("批量操作" + text.toStdString());
  }
}

bool BatchWindow::export_csv(const std::filesystem::path& path) {
  if (!_batch && !_status_started)
    return false;
  std::string text;
  if (_batch) {
    text = _batch->csv();
  } else {
    text = std::string(CSV_BOM) + csv_record({"标识", "CMDB ID", "地址", "操作", "状态", "消息"});
    for (int row = 0; row < _table->rowCount(); ++row) {
      const BatchTerminal& terminal = _terminals[static_cast<std::size_t>(row)];
      text += csv_record({terminal.uuid, terminal.cmdb_id, terminal.ip, "刷新状态",
                          _table->item(row, step)->text().toStdString(),
                          _table->item(row, message)->text().toStdString()});
    }
  }
  return save_csv(_window, path, text, "批量操作结果");
}
