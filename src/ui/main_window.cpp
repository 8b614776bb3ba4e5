#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <type_traits>

#include "lib/adb/device_tracker.h"
#include "lib/ascii_text.h"
#include "lib/logger.h"
#include "lib/network_utils.h"
#include "lib/scan/scan_settings.h"
#include "lib/scan/terminal_probe.h"
#include "lib/server.h"
#include "lib/service_message.h"
#include "lib/shared/journal_sync.h"
#include "lib/shared/outgoing.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/shared_settings.h"
#include "lib/shared/terminal_facts_store.h"
#include "lib/shell_device_operator.h"
#include "lib/whole_file.h"
#include "ui/batch_window.h"
#include "ui/device_window.h"
#include "ui/interface_thread.h"
#include "ui/interrupt.h"
#include "ui/journal_window.h"
#include "ui/log_window.h"
#include "ui/message_box.h"
#include "ui/message_dispatcher.h"
#include "ui/preparation_window.h"
#include "ui/press_button.h"
#include "ui/progress_dialog.h"
#include "ui/range_scan.h"
#include "ui/terminal_table.h"
#include "ui/usb_preparation.h"
#include "version.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string decode_local(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::System);
  const QString text = decoder.decode(bytes);
  return text.toStdString();
}

// The adb tool starts its server on first use and says so on its error stream while
// succeeding; those notice lines are not errors.
QByteArray without_adb_server_notices(const QByteArray& errors) {
  QByteArray rest;
  for (const QByteArray& line : errors.split('\n')) {
    if (line.startsWith("* daemon"))
      continue;
    rest += line;
  }
  return rest.trimmed();
}

constexpr const char* CANCELLED = "已取消";

// An action's failure that no step turns into a box ends it where it happens: the
// technician reads why in the log window, which shows the standard error stream.
void reporting_failures(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

// The shared record's state at the window's foot: a long reason (libpq's) is cut short
// there and read whole in the tooltip and by a screen reader.
void show_shared_status(QLabel* label, const QString& text) {
  constexpr int widest = 600;
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, widest));
  label->setToolTip(text);
  label->setAccessibleDescription(text);
}

QLabel* row_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

std::pair<int, std::string> _getstatusoutput(const std::vector<std::string>& command,
                                             std::stop_token stop) {
  if (command.empty())
    return {-1, "没有要运行的程序"};
  if (stop.stop_requested())
    return {-1, CANCELLED};
  QProcess process;
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i)
    arguments << q(command[i]);
  process.setProgram(q(command[0]));
  process.setArguments(arguments);
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    const QFileInfo file(q(command[0]));
    if (!file.exists()) {
      return {-1, "找不到程序：" + command[0] + "（相对于工作目录 " +
                      QFileInfo(".").absoluteFilePath().toStdString() + "）"};
    }
    return {-1, "无法启动程序" + command[0] + "：" + process.errorString().toStdString()};
  }
  process.closeWriteChannel();
  if (!stop.stop_possible()) {
    process.waitForFinished(-1);
  } else {
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(50)) {
      if (stop.stop_requested()) {
        process.kill();
        process.waitForFinished(-1);
        return {-1, CANCELLED};
      }
    }
  }
  const QByteArray output = process.readAllStandardOutput();
  const QByteArray errors = process.readAllStandardError();
  const bool exited = process.exitStatus() == QProcess::NormalExit;
  if (exited && process.exitCode() == 0 && without_adb_server_notices(errors).isEmpty()) {
    return {0, decode_local(output)};
  }
  return {-1, decode_local(errors)};
}

std::string MainWindow::adb_path() {
  const QString kernel = QSysInfo::kernelType();
  if (kernel == QLatin1String("darwin"))
    return "tool/osx/adb";
  if (kernel == QLatin1String("linux"))
    return "tool/linux/adb";
  return "tool\\win\\adb";
}

MainWindow::MainWindow(std::shared_ptr<DiscoveryUserAgent> discovery,
                       std::shared_ptr<ServiceServer> transport, Loop loop)
    : _discovery(std::move(discovery)), _transport(std::move(transport)) {
  // 2. the application window, drawn at once
  _window = std::make_unique<QWidget>();
  _window->setWindowTitle(QStringLiteral("校园设备管理"));
  _window->setFixedSize(window_width, window_height);
  _window->show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  // 3. the log window takes the standard streams; then log lines reach it too
  _log_window = std::make_unique<LogWindow>(_window.get());
  logger.updateStreamHandler();

  // 4.
  adb = adb_path();
  // The service journal; a journal that cannot be opened is reported in the log window
  // and the operations go on without it.
  _journal = std::make_shared<JournalRecorder>(ServiceJournal::FILE_NAME);

  auto* layout = new QVBoxLayout(_window.get());
  layout->setContentsMargins(10, 10, 10, 0);
  layout->setSpacing(10);

  // 5. rows 0 and 1, the first refresh, rows 2 to 6
  auto* configuration = new QGroupBox(QStringLiteral("设备配置"), _window.get());
  auto* grid = new QGridLayout(configuration);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(0);
  layout->addWidget(configuration);
  grid->addWidget(
      row_label(QStringLiteral("以下操作均需设备已通过[adb-usb]方式连接"), configuration), 0, 1,
      Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(row_label(QStringLiteral("当前连接设备"), configuration), 1, 0,
                  Qt::AlignLeft | Qt::AlignVCenter);
  _target_selector = new QComboBox(configuration);
  _target_selector->setEnabled(false);
  _target_selector->setMinimumWidth(220);
  QObject::connect(_target_selector, &QComboBox::activated, [this](int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < target_list.size()) {
      target = target_list[static_cast<std::size_t>(index)];
    }
  });
  grid->addWidget(_target_selector, 1, 1, Qt::AlignCenter);
  _target_selector->setAccessibleName(QStringLiteral("当前连接设备"));
  // the live list's trouble, beside the selector (empty while all is well)
  _usb_status = new QLabel(configuration);
  _usb_status->setAccessibleName(QStringLiteral("USB设备列表状态"));
  grid->addWidget(_usb_status, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
  auto* refresh = new QPushButton(QStringLiteral("刷新"), configuration);
  QObject::connect(refresh, &QPushButton::clicked, [this] {
    _refresh_target(_target_selector);
    if (_usb_tracker)
      _usb_tracker->restart();
  });
  grid->addWidget(refresh, 1, 2, Qt::AlignCenter);
  for (int row = 0; row < 2; ++row)
    grid->setRowMinimumHeight(row, 30);
  _refresh_target(_target_selector);
  if (loop == Loop::run)
    follow_usb(adb::TrackerSettings::from_environment());

  // The actions of rows 2 to 6 prepare the terminal chosen above.
  struct Row {
    const char* button;
    const char* description;
    void (MainWindow::*handler)();
  };
  const Row rows[] = {
      {"开启远程adb", "Android通用设置方式，该操作会重启设备", &MainWindow::_remote_adb},
      {"安装服务广播程序", "部署服务广播程序，已成功部署的设备会出现在[设备管理]列表中",
       &MainWindow::_install_broadcast_apk},
      {"启动服务广播程序",
       "若已成功部署服务广播程序，但设备未出现在[设备管理]列表中，可尝试手动启动设备的服务广播",
       &MainWindow::_launch_broadcast_service},
      {"配置以太网静态IP", "手动配置以太网静态IP后，请验证远程adb有效性", &MainWindow::_set_ip},
      {"远程adb测试", "验证配置静态IP后的远程adb是否可用", &MainWindow::_verify_adb},
  };
  int row = 2;
  for (const auto& [button, description, handler] : rows) {
    auto* action = press_button(
        QString::fromUtf8(button), configuration,
        [this, handler = handler] { reporting_failures([this, handler] { (this->*handler)(); }); });
    grid->addWidget(action, row, 0, Qt::AlignCenter);
    grid->addWidget(row_label(QString::fromUtf8(description), configuration), row, 1,
                    Qt::AlignLeft | Qt::AlignVCenter);
    grid->setRowMinimumHeight(row, action->sizeHint().height() + 10);
    ++row;
  }
  // Beside the heading of row 0 (both sides empty before): the five steps and the waits
  // between them in one press, for the chosen terminal or for all; the table below keeps
  // its height
  auto* prepare_one = press_button(QStringLiteral("一键准备"), configuration,
                                   [this] { reporting_failures([this] { prepare_chosen(); }); });
  prepare_one->setToolTip(QStringLiteral(
      "为当前连接设备一步完成：开启远程adb、等待重启、安装并启动服务广播程序、等待出现在[设备管理]"
      "列表、远程adb测试；已完成的步骤自动跳过"));
  auto* prepare_every = press_button(QStringLiteral("全部准备"), configuration,
                                     [this] { reporting_failures([this] { prepare_all(); }); });
  prepare_every->setToolTip(QStringLiteral("为所有已通过USB连接并已授权的设备一键准备"));
  for (QPushButton* button : {prepare_one, prepare_every})
    button->setAccessibleDescription(button->toolTip());
  grid->addWidget(prepare_one, 0, 0, Qt::AlignCenter);
  grid->addWidget(prepare_every, 0, 2, Qt::AlignCenter);
  grid->setRowMinimumHeight(1, _target_selector->sizeHint().height() + 20);
  grid->setColumnStretch(1, 1);

  // 6. the terminal table with its filter and actions, then the footer
  auto* management = new QGroupBox(QStringLiteral("设备管理"), _window.get());
  auto* list_grid = new QVBoxLayout(management);
  list_grid->setContentsMargins(10, 6, 10, 10);
  list_grid->setSpacing(6);
  auto* tools = new QHBoxLayout();
  _filter_box = new QLineEdit(management);
  _filter_box->setPlaceholderText(QStringLiteral("筛选：学校、CMDB ID、地址、标识…"));
  _filter_box->setAccessibleName(QStringLiteral("筛选"));
  _filter_box->setClearButtonEnabled(true);
  tools->addWidget(_filter_box, 1);
  _outdated_box = new QCheckBox(QStringLiteral("只看需更新"), management);
  _outdated_box->setAccessibleName(QStringLiteral("只看需更新"));
  _outdated_box->setToolTip(
      QStringLiteral("只显示校园APP版本低于安装包缓存中最新版本的设备（先做健康检查）"));
  tools->addWidget(_outdated_box);
  std::vector<std::string> scan_problems;
  const ScanSettings scan_settings = scan_settings_from_environment(scan_problems);
  for (const auto& problem : scan_problems)
    logger.error("扫描设置：" + problem);
  _range_scan = std::make_unique<RangeScan>(management, _discovery, scan_settings);
  const std::pair<const char*, void (MainWindow::*)()> actions[] = {
      {"全部刷新状态", &MainWindow::refresh_all_status},
      {"批量操作", &MainWindow::open_batch},
      {"部署需更新的设备", &MainWindow::open_outdated_deploy},
      {"闪烁屏幕", &MainWindow::flash_selected},
      {"导入名单", nullptr},
      {"服务记录", &MainWindow::open_journal},
  };
  const std::pair<const char*, void (RangeScan::*)()> scan_actions[] = {
      {"网段", &RangeScan::edit_ranges},
      {"扫描网段", &RangeScan::scan_now},
      {"添加地址", &RangeScan::add_address},
  };
  for (const auto& [text, handler] : scan_actions) {
    auto* button = new QPushButton(QString::fromUtf8(text), management);
    QObject::connect(button, &QPushButton::clicked, [this, handler = handler] {
      reporting_failures([this, handler] { ((*_range_scan).*handler)(); });
    });
    tools->addWidget(button);
  }
  // the fleet's actions on a row of their own: beside the filter and the scan they would
  // squeeze the filter box to nothing
  auto* fleet_tools = new QHBoxLayout();
  for (const auto& [text, handler] : actions) {
    auto* button = new QPushButton(QString::fromUtf8(text), management);
    if (handler != nullptr) {
      QObject::connect(button, &QPushButton::clicked, [this, handler = handler] {
        reporting_failures([this, handler] { (this->*handler)(); });
      });
    } else {
      QObject::connect(button, &QPushButton::clicked, [this] {
        const QString path =
            QFileDialog::getOpenFileName(_window.get(), QStringLiteral("导入名单"), QString(),
                                         QStringLiteral("CSV文件 (*.csv *.txt);;所有文件 (*)"));
        if (!path.isEmpty())
          reporting_failures([this, path] { import_roster(path.toStdString()); });
      });
    }
    fleet_tools->addWidget(button);
  }
  // with a shared store only (start_shared_record shows it)
  _shared_roster_button = new QPushButton(QStringLiteral("共享名单"), management);
  _shared_roster_button->setToolTip(QStringLiteral("从共享记录中载入一所学校的名单"));
  _shared_roster_button->setAccessibleDescription(_shared_roster_button->toolTip());
  _shared_roster_button->hide();
  QObject::connect(_shared_roster_button, &QPushButton::clicked,
                   [this] { reporting_failures([this] { load_shared_roster(); }); });
  fleet_tools->addWidget(_shared_roster_button);
  fleet_tools->addStretch(1);
  list_grid->addLayout(tools);
  list_grid->addLayout(fleet_tools);
  _model = new TerminalTableModel(management);
  _filter = new TerminalFilter(management);
  _filter->setSourceModel(_model);
  _table = new TerminalView(management, [this](const QModelIndex&) { _service_selected(); });
  _table->setAccessibleName(QStringLiteral("设备列表"));
  _table->setModel(_filter);
  _table->sortByColumn(TerminalTableModel::address, Qt::AscendingOrder);
  const int widths[] = {70, 80, 95, 55, 150, 110, 135, 65, 60, 110, 70, 90, 70, 80};
  for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
    _table->setColumnWidth(column, widths[column]);
  QObject::connect(_filter_box, &QLineEdit::textChanged,
                   [this](const QString& text) { _filter->set_text(text); });
  QObject::connect(_outdated_box, &QCheckBox::toggled,
                   [this](bool only) { _filter->set_outdated_only(only); });
  list_grid->addWidget(_table, 1);
  list_grid->addWidget(_range_scan->progress_line());
  layout->addWidget(management, 1);
  _sweep_timer = new QTimer(_window.get());
  _sweep_timer->setInterval(20);
  QObject::connect(_sweep_timer, &QTimer::timeout, [this] { pace_status(); });
  if (_transport) {
    if (auto* dispatcher = dynamic_cast<UIMessageDispatcher*>(&_transport->dispatcher())) {
      dispatcher->observe(
          this, [this](const DiscoveryServiceInfo& remote, const ServiceMessageAbstract& msg) {
            const auto* result = dynamic_cast<const ServiceMessageResult*>(&msg);
            if (result == nullptr || result->reason().is_null())
              return;
            const auto text = [](const Json& value) {
              return value.is_string() ? value.get<std::string>() : value.dump();
            };
            QMetaObject::invokeMethod(
                _window.get(),
                [this, uuid = remote.uuid(), code = text(result->code()),
                 reason = text(result->reason())] { status_answer(uuid, code, reason); },
                Qt::QueuedConnection);
          });
    }
  }
  load_roster();
  auto* footer_row = new QHBoxLayout;
  footer_row->addWidget(new QLabel(q(VersionInfo::instance().text()), _window.get()));
  footer_row->addStretch();
  _shared_status = new QLabel(_window.get());
  _shared_status->setAccessibleName(QStringLiteral("共享记录状态"));
  _shared_status->hide();
  footer_row->addWidget(_shared_status);
  layout->addLayout(footer_row);
  start_shared_record();

  // 7. terminals found before the window existed are listed at once
  _discovery->add_callback(this, [this](const std::string& event, const std::string& uuid,
                                        const ServiceTableSnapshot& services) {
    on_services_change(event, uuid, services);
  });
  on_services_change("init", "", _discovery->get_services());

  // 8. An interrupt during the construction (a box of the first refresh, say) has
  //    ended the run already: the loop is not entered.
  if (loop == Loop::run && !interrupted()) {
    QApplication::exec();
  }
}

MainWindow::~MainWindow() {
  if (_sync) {
    // entries recorded from now on wait in the journal for the next start
    _journal->set_author(_sync_author.first, _sync_author.second);
    _sync.reset();  // a round under way is cut, its thread joined
  }
  _usb_tracker.reset();  // no event of the live list comes after this
  _roster_loader = {};   // asked to stop and joined
  _range_scan.reset();   // its round ends before the windows go
  _discovery->del_callback(this);
  if (_transport) {
    if (auto* dispatcher = dynamic_cast<UIMessageDispatcher*>(&_transport->dispatcher()))
      dispatcher->detach_ui(this);
  }
  _batch_window.reset();
  _preparation_window.reset();  // its terminals stopped, their outcomes journalled
  _journal_window.reset();
  device_window.reset();
  QCoreApplication::quit();
  _log_window->close();
  _log_window.reset();
}

bool MainWindow::on_services_change(const std::string& event, const std::string& uuid,
                                    const ServiceTableSnapshot& /*services*/) {
  if (on_interface_thread()) {
    rebuild_list();
    if (event == "del") {
      _sweep.forget(uuid);
      _apply_departure(uuid);
    }
    return true;
  }
  if (!_rebuild_posted.exchange(true)) {
    // One rebuild waiting is enough: it reads the table as it is when it runs, so a burst
    // of arrivals costs one rebuild, not one per arrival.
    QMetaObject::invokeMethod(
        _window.get(),
        [this] {
          _rebuild_posted = false;
          rebuild_list();
        },
        Qt::QueuedConnection);
  }
  // Every departure counts, however the rebuilds were merged; it follows the rebuild
  // posted before it.
  if (event == "del") {
    QMetaObject::invokeMethod(
        _window.get(),
        [this, uuid] {
          _sweep.forget(uuid);
          _apply_departure(uuid);
        },
        Qt::QueuedConnection);
  }
  return true;
}

void MainWindow::_apply_departure(const std::string& uuid) {
  const auto services = _discovery->get_services();
  // an ADB-only row whose full record took its place is the same terminal: its batch step
  // and its device window go on
  if (DiscoveryUserAgent::taken_over(*services, uuid))
    return;
  // a batch ends the step of a terminal that has gone
  if (_batch_window)
    _batch_window->terminal_left(uuid);
  if (!device_window || !device_window->is_open() || _window->isVisible())
    return;
  // a window opened on an ADB-only row holds that row's key: its terminal has gone once
  // neither the row nor a full record at its address is listed
  const std::string& shown = device_window->service.uuid();
  const bool adb_row_gone = shown == DiscoveryUserAgent::adb_key(device_window->service.ip()) &&
                            !services->find(shown) &&
                            !DiscoveryUserAgent::taken_over(*services, shown);
  if (shown == uuid || adb_row_gone)
    device_window->close();
}

void MainWindow::rebuild_list() {
  _model->update(_discovery->get_services());
}

void MainWindow::_service_selected() {
  const QModelIndex current = _table->currentIndex();
  if (!current.isValid())
    return;
  const std::string uuid = current.data(TerminalTableModel::uuid_role).toString().toStdString();
  if (uuid.empty())
    return;
  const auto record = _discovery->get_services()->find(uuid);
  if (!record)
    return;
  _getstatusoutput({adb, "disconnect"});
  device_window.reset();
  device_window = std::make_unique<DeviceWindow>(
      _window.get(), *record, _transport, std::make_unique<ShellDeviceOperator>(record->ip()));
  device_window->journal = _journal;
  device_window->journal_shared = _sync != nullptr;
  device_window->on_health = [this, uuid = device_window->service.uuid()](
                                 const HealthFacts& facts) { note_health(uuid, facts); };
  device_window->on_installed =
      [this, uuid = device_window->service.uuid()](const std::vector<InstalledApk>& installed) {
        _model->set_installed(uuid, installed);
      };
  device_window->open();
}

void MainWindow::refresh_all_status() {
  std::vector<std::string> uuids;
  for (const auto& entry : *_discovery->get_services())
    uuids.emplace_back(entry.uuid);
  refresh_status(uuids);
}

void MainWindow::refresh_status(const std::vector<std::string>& uuids) {
  const ServiceTableSnapshot services = _discovery->get_services();
  std::vector<std::string> asked;
  for (const auto& uuid : uuids) {
    const auto record = services->find(uuid);
    if (!record)
      continue;
    const std::string& cmdb = record->cmdb_id();
    if (cmdb.empty() || cmdb == "NA")
      continue;
    // registered first, so the answers pass the peer check
    if (_transport)
      _transport->transport().set_service(*record);
    asked.push_back(uuid);
  }
  _sweep = StatusSweep(status_in_flight, status_timeout, status_settle);
  _sweep.start(asked);
  for (const auto& uuid : asked)
    _model->set_status(uuid, *_sweep.status(uuid));
  logger.info("正在刷新设备状态（" + std::to_string(asked.size()) + "台）");
  pace_status();
  if (!_sweep.idle())
    _sweep_timer->start();
}

void MainWindow::pace_status() {
  const auto now = StatusSweep::Clock::now();
  for (const auto& uuid : _sweep.expire(now)) {
    if (const auto* status = _sweep.status(uuid))
      _model->set_status(uuid, *status);
  }
  const ServiceTableSnapshot services = _discovery->get_services();
  for (const auto& [uuid, query] : _sweep.due(now)) {
    const auto record = services->find(uuid);
    if (!record || !_transport) {
      _sweep.forget(uuid);
      continue;
    }
    const char* type = query == StatusSweep::Query::http ? QUERY_HTTP : QUERY_RABBITMQ;
    _transport->send_safe(
        std::make_shared<ServiceMessageQueryStatus>(
            record->cmdb_id(), std::vector<std::pair<std::string, Json>>{{"type", type}}),
        *record);
  }
  if (_sweep.idle()) {
    _sweep_timer->stop();
  }
}

void MainWindow::status_answer(const std::string& uuid, const std::string& code,
                               const std::string& reason) {
  const auto now = StatusSweep::Clock::now();
  if (!_sweep.answer(uuid, code, reason, now)) {
    // duplicates, late answers and the device windows' own: counted, told once a minute
    if (const auto told = _unasked_answers.count(now))
      logger.info("已忽略" + std::to_string(*told) +
                  "条没有对应查询的状态应答（重复、迟到或设备窗口的应答）");
    return;
  }
  _model->set_status(uuid, *_sweep.status(uuid));
  // the next queries need not wait for the timer
  pace_status();
}

void MainWindow::load_roster() {
  if (!std::filesystem::exists(ROSTER_FILE))
    return;
  // read and laid out off the interface thread: the window is up and lists terminals
  // meanwhile
  _roster_loader = std::jthread([this](std::stop_token stop) {
    auto roster = std::make_shared<Roster>(read_roster_file(ROSTER_FILE, stop).roster);
    if (stop.stop_requested())
      return;
    auto rows = std::make_shared<TerminalTableModel::PreparedRoster>(
        TerminalTableModel::prepare_roster(roster));
    QMetaObject::invokeMethod(
        _window.get(),
        [this, roster, rows] { apply_roster(roster, std::move(*rows), ROSTER_FILE); },
        Qt::QueuedConnection);
  });
}

namespace {

// Every problem of a roster in the log, each with its line.
void log_problems(const Roster& roster, const std::string& source) {
  for (const auto& problem : roster.problems)
    logger.warning("名单[" + source + "]" + problem.text);
}

// The problems of a roster as the box shows them: the first few, and how many more the
// log holds.
std::string problem_lines(const Roster& roster) {
  constexpr std::size_t SHOWN = 10;
  std::string lines;
  for (std::size_t i = 0; i < roster.problems.size() && i < SHOWN; ++i)
    lines += "\n" + roster.problems[i].text;
  if (roster.problems.size() > SHOWN)
    lines += "\n另有" + std::to_string(roster.problems.size() - SHOWN) + "行问题，见log.txt";
  return lines;
}

}  // namespace

void MainWindow::apply_roster(const std::shared_ptr<const Roster>& roster,
                              TerminalTableModel::PreparedRoster rows, const std::string& source) {
  log_problems(*roster, source);
  if (roster->too_large || roster->entries.empty())
    return;
  _roster = roster;
  _model->set_roster(std::move(rows));
}

bool MainWindow::import_roster(const std::filesystem::path& path, bool share) {
  // read, checked, laid out and kept off the interface thread: a large file takes a while
  RosterFile file;
  std::shared_ptr<Roster> imported;
  TerminalTableModel::PreparedRoster rows;
  std::string kept_failure;
  {
    ProgressDialog dialog(_window.get(), QStringLiteral("导入名单"),
                          QStringLiteral("正在读取名单…"));
    dialog.run([&] {
      file = read_roster_file(path, dialog.stop_token());
      if (file.unreadable || file.roster.too_large || file.roster.entries.empty())
        return;
      dialog.report(QStringLiteral("正在保存名单…"));
      // kept beside the journal, whole or not at all
      std::string failure;
      if (!write_whole_file(ROSTER_FILE, file.text, failure)) {
        kept_failure = std::string("无法保存名单到工作目录：") + ROSTER_FILE;
        return;
      }
      dialog.report(QStringLiteral("正在显示名单…"));
      imported = std::make_shared<Roster>(std::move(file.roster));
      rows = TerminalTableModel::prepare_roster(imported);
      if (share && _shared_settings) {
        // each school's part to the district's record (sent by the sync, offline first)
        queue_school_lists(SchoolListKind::roster, roster_texts_by_school(*imported));
      }
    });
  }
  Roster& roster = imported ? *imported : file.roster;
  if (file.unreadable || roster.too_large) {
    const std::string why = roster.problems.empty() ? "" : roster.problems.front().text;
    logger.error("导入名单失败[" + path.string() + "]：" + why);
    show_error(_window.get(), "导入名单失败", why);
    return false;
  }
  if (roster.entries.empty() || !kept_failure.empty()) {
    log_problems(roster, path.string());
    show_error(
        _window.get(), "导入名单失败",
        roster.entries.empty() ? "名单中没有可导入的设备" + problem_lines(roster) : kept_failure);
    return false;
  }
  const std::size_t count = roster.entries.size();
  const std::string problems = problem_lines(roster);
  apply_roster(imported, std::move(rows), path.string());
  logger.info("已导入名单：" + std::to_string(count) + "台设备");
  if (problems.empty()) {
    show_info(_window.get(), "导入名单", "已导入名单：" + std::to_string(count) + "台设备");
  } else {
    show_warning(_window.get(), "导入名单",
                 "已导入名单：" + std::to_string(count) + "台设备；以下行未导入：" + problems);
  }
  return true;
}

void MainWindow::open_batch() {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  QModelIndexList rows = _table->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    for (int row = 0; row < _filter->rowCount(); ++row)
      rows.push_back(_filter->index(row, 0));
  }
  for (const QModelIndex& index : rows) {
    if (auto record = _model->record(_filter->mapToSource(index).row()))
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_error(_window.get(), "批量操作", "没有可操作的设备，请先在设备列表中选择已发现的设备");
    return;
  }
  open_batch_window(std::move(chosen));
}

void MainWindow::open_outdated_deploy() {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  for (int row = 0; row < _model->rowCount(); ++row) {
    if (auto record = _model->record(row); record && _model->outdated(row))
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_info(_window.get(), "部署需更新的设备",
              "没有标记为需更新的设备：请先对设备做健康检查（批量操作中的[健康检查]），"
              "需更新的判断依据安装包缓存中的最新版本");
    return;
  }
  open_batch_window(std::move(chosen));
  _batch_window->select_operation(BatchOperation::deploy);
}

void MainWindow::flash_selected() {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  for (const QModelIndex& index : _table->selectionModel()->selectedRows()) {
    if (auto record = _model->record(_filter->mapToSource(index).row()))
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_info(_window.get(), "闪烁屏幕",
              "请先在设备列表中选择要找的设备（可多选），其屏幕将明暗闪烁约10秒");
    return;
  }
  open_batch_window(std::move(chosen));
  _batch_window->select_operation(BatchOperation::flash_screen);
  _batch_window->start();
}

void MainWindow::open_batch_window(
    std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen) {
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return a->ip() < b->ip(); });
  _batch_window.reset();
  _batch_window = std::make_unique<BatchWindow>(
      _window.get(), std::move(chosen), _journal,
      [discovery = _discovery](const std::string& uuid) {
        const auto services = discovery->get_services();
        return services->find(uuid) != nullptr || DiscoveryUserAgent::taken_over(*services, uuid);
      });
  // a closed batch window goes (later: the request comes from inside its own handler)
  _batch_window->on_closed = [this] {
    QMetaObject::invokeMethod(
        _window.get(),
        [this] {
          if (_batch_window && !_batch_window->window()->isVisible())
            _batch_window.reset();
        },
        Qt::QueuedConnection);
  };
  _batch_window->set_status_source(
      {[this](const std::vector<std::string>& uuids) { refresh_status(uuids); },
       [this](const std::string& uuid) { return _sweep.status(uuid); }});
  _batch_window->on_health = [this](const std::string& uuid, const HealthFacts& facts,
                                    const PackageVersions& newest) {
    _model->set_newest(newest);
    note_health(uuid, facts);
  };
  _batch_window->on_installed = [this](const std::string& uuid,
                                       const std::vector<InstalledApk>& installed) {
    _model->set_installed(uuid, installed);
  };
  _batch_window->open();
}

void MainWindow::start_shared_record() {
  const auto show = [label = _shared_status](const std::string& text) {
    show_shared_status(label, q(text));
    label->show();
  };
  std::optional<SharedSettings> settings;
  try {
    settings = SharedSettings::load(std::filesystem::current_path());
  } catch (const SharedSettingsError& e) {
    logger.error(std::string("共享记录的设置无法使用：") + e.what());
    show(std::string("共享记录：无法连接（") + e.what() + "）");
    return;
  }
  if (!settings)
    return;  // everything stays local
  ServiceJournal* journal = _journal->journal();
  if (journal == nullptr) {
    show("共享记录：无法连接（服务记录无法打开）");
    return;
  }
  show("共享记录：连接中…");
  logger.info("共享记录：技术员 " + settings->technician + "，工作站 " + settings->workstation);
  // the label outlives no report: reports after the window went are dropped
  QPointer<QLabel> label = _shared_status;
  const auto report = [label](const SyncStatus& status) {
    QMetaObject::invokeMethod(
        qApp,
        [label, text = q(status.text())] {
          if (label)
            show_shared_status(label, text);
        },
        Qt::QueuedConnection);
  };
  // the terminals' last known facts, anybody's, for the rows without a check of our own
  // (those written since the last round only, taken in by the table in pieces)
  QPointer<TerminalTableModel> model = _model;
  const auto read_facts =
      [model, reader = std::make_shared<SharedFactsReader>()](PgConnection& connection) {
        auto facts = reader->changed(connection);
        if (facts.empty())
          return;
        QMetaObject::invokeMethod(
            qApp,
            [model, facts = std::move(facts)]() mutable {
              if (model)
                model->merge_shared_facts(std::move(facts));
            },
            Qt::QueuedConnection);
      };
  _sync = std::make_shared<JournalSync>(*journal, settings->conninfo, report, SyncTimings{},
                                        settings->writer_role, read_facts);
  _sync_author = {settings->technician, settings->workstation};
  _shared_settings = settings;
  _shared_roster_button->show();
  _range_scan->on_kept = [this](const AddressRanges& ranges) {
    queue_school_lists(SchoolListKind::ranges, range_texts_by_school(ranges.ranges));
  };
  _range_scan->load_shared = [this]() -> std::optional<std::string> {
    const auto list = choose_shared_list(SchoolListKind::ranges);
    if (!list)
      return std::nullopt;
    return list->content;
  };
  _journal->set_author(settings->technician, settings->workstation,
                       [sync = std::weak_ptr<JournalSync>(_sync)] {
                         if (auto alive = sync.lock())
                           alive->wake();
                       });
}

void MainWindow::queue_shared(const ServiceJournal::Outgoing& item) {
  ServiceJournal* journal = _journal->journal();
  if (!_sync || journal == nullptr)
    return;
  try {
    journal->queue_outgoing(item);
  } catch (const JournalError& e) {
    logger.error(std::string("无法记下待同步的内容：") + e.what());
    return;
  }
  _sync->wake();
}

void MainWindow::queue_school_lists(
    SchoolListKind kind, const std::vector<std::pair<std::string, std::string>>& by_school) {
  for (const auto& [school, text] : by_school) {
    SchoolList list;
    list.school = school;
    list.content = text;
    list.technician = _shared_settings->technician;
    list.workstation = _shared_settings->workstation;
    queue_shared(school_list_outgoing(kind, list));
  }
}

void MainWindow::note_health(const std::string& uuid, const HealthFacts& facts) {
  _model->set_health(uuid, facts);
  if (!_shared_settings)
    return;
  const auto record = _model->record(_model->row_of(uuid));
  SharedTerminalFacts shared;
  shared.uuid = uuid;
  if (record) {
    shared.cmdb_id = record->cmdb_id();
    shared.ip = record->ip();
    shared.school = record->school_id();
  }
  shared.apps = apps_text(facts.apps);
  shared.home = home_text(facts.home);
  shared.read_at = facts.read_at;
  shared.technician = _shared_settings->technician;
  shared.workstation = _shared_settings->workstation;
  queue_shared(facts_outgoing(shared));
}

std::optional<SchoolList> MainWindow::choose_shared_list(SchoolListKind kind) {
  const std::string title = kind == SchoolListKind::roster ? "共享名单" : "共享网段";
  if (!_shared_settings)
    return std::nullopt;
  // the store is read off the interface thread: a server away takes its connect_timeout
  const auto read = [&](const QString& what, const std::function<void(PgConnection&)>& work) {
    std::string failure;
    ProgressDialog dialog(_window.get(), q(title), what);
    // a server that takes the connection and says nothing, or a table locked elsewhere:
    // the technician may give up at once (every statement is bounded as well)
    dialog.allow_cancel_after(std::chrono::milliseconds(0));
    dialog.run([&] {
      try {
        PgConnection connection(_shared_settings->conninfo, dialog.stop_token());
        work(connection);
      } catch (const PgError& e) {
        failure = e.what();
      }
    });
    if (!failure.empty() && !dialog.stop_token().stop_requested()) {
      logger.error(title + "：无法读取共享记录：" + failure);
      show_error(_window.get(), title, "无法读取共享记录：" + failure);
    }
    return failure.empty();
  };
  std::vector<SchoolList> lists;
  if (!read(QStringLiteral("正在读取共享记录中的学校…"),
            [&](PgConnection& connection) { lists = school_lists(connection, kind); }))
    return std::nullopt;
  if (lists.empty()) {
    show_info(_window.get(), title,
              kind == SchoolListKind::roster ? "共享记录中还没有学校的名单"
                                             : "共享记录中还没有学校的网段");
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& list : lists)
    items.push_back(list.school + "（" + list.technician + "，" + list.updated + "）");
  const auto chosen = ask_choice(_window.get(), title, "选择学校：", items);
  if (!chosen)
    return std::nullopt;
  std::optional<SchoolList> list;
  const std::string school = lists[*chosen].school;
  if (!read(QStringLiteral("正在读取%1…").arg(q(school)),
            [&](PgConnection& connection) { list = get_school_list(connection, kind, school); }))
    return std::nullopt;
  if (!list) {
    show_error(_window.get(), title, "共享记录中已没有" + school + "的内容");
    return std::nullopt;
  }
  logger.info("已从共享记录读取" + school + "的" +
              (kind == SchoolListKind::roster ? "名单" : "网段") + "（" + list->technician + "，" +
              list->updated + "）");
  return list;
}

void MainWindow::load_shared_roster() {
  const auto list = choose_shared_list(SchoolListKind::roster);
  if (!list)
    return;
  // through a file, as an import is: checked, kept as the roster and shown the same way
  const std::filesystem::path file = ".shared-roster.csv";
  std::string failure;
  if (!write_whole_file(file, list->content, failure)) {
    logger.error("无法保存共享名单：" + failure);
    show_error(_window.get(), "共享名单", "无法保存名单到工作目录");
    return;
  }
  import_roster(file, false);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void MainWindow::open_journal() {
  if (!_journal_window)
    _journal_window = std::make_unique<JournalWindow>(_window.get(), _journal, _sync != nullptr);
  _journal_window->open();
}

void MainWindow::_refresh_target(QComboBox* selector) {
  target_list.clear();
  const auto [status, text] = _getstatusoutput({adb, "devices"});
  if (status != 0) {
    show_error(_window.get(), "环境错误", "adb为非可执行命令：" + text);
    return;
  }
  _target_states.clear();
  for (auto& device : adb::parse_device_list(text)) {
    target_list.push_back(std::move(device.serial));
    _target_states.push_back(std::move(device.state));
  }
  if (target_list.empty()) {
    target.clear();
  } else if (std::find(target_list.begin(), target_list.end(), target) == target_list.end()) {
    target = target_list.front();
  }
  show_targets(selector);
}

void MainWindow::show_targets(QComboBox* selector) {
  selector->setEnabled(true);
  selector->clear();
  // the list opens as wide as its longest line (a state's advice is long)
  int widest = 0;
  for (std::size_t i = 0; i < target_list.size(); ++i) {
    const QString text = q(usb_item_text({target_list[i], _target_states[i]}));
    selector->addItem(text);
    widest = std::max(widest, selector->fontMetrics().horizontalAdvance(text));
  }
  selector->view()->setMinimumWidth(widest + 40);
  const auto chosen = std::find(target_list.begin(), target_list.end(), target);
  selector->setCurrentIndex(
      chosen == target_list.end() ? -1 : static_cast<int>(chosen - target_list.begin()));
}

void MainWindow::follow_usb(const adb::TrackerSettings& settings) {
  _usb_tracker.reset();
  _usb_tracker = std::make_unique<adb::DeviceTracker>(
      settings,
      [this](const adb::TrackerEvent& event) {
        if (event.kind == adb::TrackerEvent::Kind::devices)
          _usb_presence->update(event.devices);
        QMetaObject::invokeMethod(
            _window.get(),
            [this, event] {
              if (_usb_tracker)
                _apply_usb_event(event);
            },
            Qt::QueuedConnection);
      },
      [tool = adb] {
        const auto [status, text] = _getstatusoutput({tool, "start-server"});
        return status == 0 ? std::string() : text;
      });
}

void MainWindow::_apply_usb_event(const adb::TrackerEvent& event) {
  using Kind = adb::TrackerEvent::Kind;
  if (event.kind == Kind::lost) {
    _usb_status->setText(q("adb服务未连接，正在重试（第" + std::to_string(event.attempt) + "次）"));
    _usb_status->setToolTip(q(event.reason));
    logger.warning("adb服务未连接：" + event.reason + "，第" + std::to_string(event.attempt) +
                   "次重试");
    return;
  }
  if (event.kind == Kind::given_up) {
    _usb_status->setText(QStringLiteral("无法连接adb服务，请点击“刷新”重试"));
    _usb_status->setToolTip(q(event.reason));
    logger.error("无法连接adb服务：" + event.reason + "（已重试" + std::to_string(event.attempt) +
                 "次），USB设备列表不再自动更新");
    return;
  }
  _usb_status->clear();
  _usb_status->setToolTip({});
  std::vector<std::string> usable_before;
  for (std::size_t i = 0; i < target_list.size(); ++i) {
    if (_target_states[i] == "device")
      usable_before.push_back(target_list[i]);
  }
  target_list.clear();
  _target_states.clear();
  std::string listed;
  for (const auto& device : event.devices) {
    target_list.push_back(device.serial);
    _target_states.push_back(device.state);
    listed += (listed.empty() ? "" : "、") + device.serial + "（" + device.state + "）";
  }
  // the chosen terminal unplugged (or rebooting): none is chosen, never another in its
  // place; one that becomes usable while none is chosen is taken
  if (std::find(target_list.begin(), target_list.end(), target) == target_list.end())
    target.clear();
  if (target.empty()) {
    for (const auto& device : event.devices) {
      if (device.state == "device" && std::find(usable_before.begin(), usable_before.end(),
                                                device.serial) == usable_before.end()) {
        target = device.serial;
        break;
      }
    }
  }
  show_targets(_target_selector);
  logger.info("USB设备：" + (listed.empty() ? std::string("无") : listed) +
              (target.empty() ? "" : "；当前设备：" + target));
}

std::pair<int, std::string> MainWindow::_has_target() const {
  if (target.empty())
    return {-1, NO_TARGET};
  return {0, ""};
}

std::pair<int, std::string> MainWindow::_open_remote_adb(const AdbCommands& adb) const {
  return open_remote_adb(adb, target);
}

void MainWindow::_remote_adb() {
  enable_remote_adb(place(), target);
}

void MainWindow::_install_broadcast_apk() {
  if (const auto [status, text] = _has_target(); status != 0) {
    show_error(_window.get(), "安装失败", text);
    return;
  }
  install_qvbs(place(), target);
}

void MainWindow::_launch_broadcast_service() {
  if (_has_target().first != 0)
    return;
  launch_broadcast_service(place(), target);
}

std::pair<int, std::string> MainWindow::_set_static_ip(const AdbCommands& adb) const {
  return set_static_ip(adb, target);
}

void MainWindow::_set_ip() {
  if (_has_target().first != 0)
    return;
  open_ethernet_settings(place(), target);
}

void MainWindow::_verify_adb() {
  verify_remote_adb(place());
}

void MainWindow::prepare_chosen() {
  if (target.empty()) {
    show_error(_window.get(), "准备失败", NO_TARGET);
    return;
  }
  prepare({target});
}

void MainWindow::prepare_all() {
  std::vector<std::string> usable;
  for (std::size_t i = 0; i < target_list.size(); ++i) {
    if (_target_states[i] == "device")
      usable.push_back(target_list[i]);
  }
  if (usable.empty()) {
    show_error(_window.get(), "准备失败",
               "没有可准备的设备：请通过USB连接设备，并在终端屏幕上允许USB调试");
    return;
  }
  prepare(std::move(usable));
}

void MainWindow::prepare(std::vector<std::string> serials) {
  if (_preparation_window && _preparation_window->running())
    return;
  PreparationPeers peers;
  peers.adb = [tool = adb](const std::vector<std::string>& arguments, std::stop_token stop) {
    std::vector<std::string> command{tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return _getstatusoutput(command, stop);
  };
  peers.download = [](const std::filesystem::path& folder, std::stop_token stop) {
    return download_app(BROADCAST_PACKAGE, {}, folder, stop);
  };
  peers.table = [discovery = _discovery] {
    std::vector<TableTerminal> rows;
    for (const auto& entry : *discovery->get_services())
      rows.push_back({entry.info->uuid(), entry.info->cmdb_id(), entry.info->ip()});
    return rows;
  };
  peers.announced = [](const std::string& address) -> std::optional<std::string> {
    const auto ip = parse_ipv4(address);
    const auto record = ip ? ask_terminal_record(*ip, std::chrono::seconds(1)) : std::nullopt;
    return record ? std::optional(record->uuid()) : std::nullopt;
  };
  peers.presence = _usb_presence;
  peers.journal = _journal;
  _preparation_window.reset();
  _preparation_window = std::make_unique<PreparationWindow>(_window.get(), std::move(serials),
                                                            preparation, std::move(peers));
}

ActionPlace MainWindow::place() const {
  return {_window.get(), adb, cancel_after};
}
