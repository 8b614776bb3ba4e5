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
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QSysInfo>
#include <QVBoxLayout>
#include <iostream>
#include <optional>

#include "lib/adb/device_tracker.h"
#include "lib/ascii_text.h"
#include "lib/logger.h"
#include "lib/scan/scan_settings.h"
#include "lib/server.h"
#include "lib/service_message.h"
#include "lib/shell_device_operator.h"
#include "ui/batch_window.h"
#include "ui/device_window.h"
#include "ui/fleet/fleet_actions.h"
#include "ui/fleet/fleet_view.h"
#include "ui/fleet/one_step_peers.h"
#include "ui/fleet/shared_record.h"
#include "ui/fleet/status_pacing.h"
#include "ui/fleet/usb_list.h"
#include "ui/interface_thread.h"
#include "ui/interrupt.h"
#include "ui/log_window.h"
#include "ui/message_box.h"
#include "ui/preparation_window.h"
#include "ui/press_button.h"
#include "ui/progress_dialog.h"
#include "ui/range_scan.h"
#include "ui/settings_dialog.h"
#include "ui/terminal_table.h"
#include "ui/terminal_view.h"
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
  _usb = std::make_unique<UsbList>(_window.get(), _target_selector, _usb_status, adb, target,
                                   target_list);
  // a terminal the one-step preparation is rebooting is offline for a while: nothing to
  // re-plug
  _usb->set_note([this](const std::string& serial) -> std::optional<std::string> {
    if (!_preparation_window || !_preparation_window->running())
      return std::nullopt;
    for (const auto& row : _preparation_window->job().rows()) {
      if (row.serial == serial &&
          (row.step == PreparationStep::enabling || row.step == PreparationStep::awaiting_usb))
        return "一键准备正在重启它，请稍候，无需重新插拔";
    }
    return std::nullopt;
  });
  auto* refresh = new QPushButton(QStringLiteral("刷新"), configuration);
  QObject::connect(refresh, &QPushButton::clicked, [this] {
    _refresh_target(_target_selector);
    _usb->restart();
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
      {"健康检查", &MainWindow::health_check},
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
    if (handler == &MainWindow::health_check) {
      button->setToolTip(QString::fromUtf8(HEALTH_CHECK_TIP));
      button->setAccessibleDescription(button->toolTip());
    }
    if (handler != nullptr) {
      QObject::connect(button, &QPushButton::clicked, [this, handler = handler] {
        reporting_failures([this, handler] { (this->*handler)(); });
      });
    } else {
      QObject::connect(button, &QPushButton::clicked,
                       [this] { reporting_failures([this] { choose_roster_file(); }); });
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
  // the table at a school's size, in a window of its own
  auto* overview = new QPushButton(QStringLiteral("设备总览"), management);
  overview->setToolTip(QStringLiteral("在可调整大小的窗口中查看全部设备，并按类别筛选"));
  overview->setAccessibleDescription(overview->toolTip());
  QObject::connect(overview, &QPushButton::clicked, [this] { open_fleet_view(); });
  fleet_tools->addWidget(overview);
  auto* settings = new QPushButton(QStringLiteral("设置"), management);
  settings->setToolTip(QStringLiteral("发布服务器、技术员姓名和共享记录的设置"));
  settings->setAccessibleDescription(settings->toolTip());
  QObject::connect(settings, &QPushButton::clicked, [this] { open_settings(); });
  fleet_tools->addWidget(settings);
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
  _status = std::make_unique<StatusPacing>(_window.get(), _discovery, _transport, _model);
  _rosters = std::make_unique<RosterImport>(_window.get(), _model);
  FleetActions::Links links;
  links.status = {[this](const std::vector<std::string>& uuids) { refresh_status(uuids); },
                  [this](const std::string& uuid) { return _status->sweep().status(uuid); }};
  links.on_health = [this](const std::string& uuid, const HealthFacts& facts) {
    note_health(uuid, facts);
  };
  links.shared = [this] { return _shared->active(); };
  _actions = std::make_unique<FleetActions>(_window.get(), _discovery, _journal, _model, _filter,
                                            _table, std::move(links));
  _rosters->load_kept();
  auto* footer_row = new QHBoxLayout;
  footer_row->addWidget(new QLabel(q(VersionInfo::instance().text()), _window.get()));
  footer_row->addStretch();
  _shared_status = new QLabel(_window.get());
  _shared_status->setAccessibleName(QStringLiteral("共享记录状态"));
  _shared_status->hide();
  footer_row->addWidget(_shared_status);
  layout->addLayout(footer_row);
  _shared = std::make_unique<SharedRecordLink>(_window.get(), _shared_status, _shared_roster_button,
                                               _journal, _model, _range_scan.get(), _rosters.get());
  _shared->start();

  if (FleetView::opens_at_start())
    open_fleet_view();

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
  _shared.reset();      // entries from now on wait for the next start; the sync joined
  _usb.reset();         // no event of the live list comes after this
  _rosters.reset();     // the start's reading asked to stop and joined
  _range_scan.reset();  // its round ends before the windows go
  _discovery->del_callback(this);
  _status.reset();      // no answer reaches the table any more
  _fleet_view.reset();  // its geometry kept
  _settings.reset();
  _actions.reset();             // a batch's terminals stopped, their outcomes journalled
  _preparation_window.reset();  // its terminals stopped, their outcomes journalled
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
      _status->forget(uuid);
      _apply_departure(uuid);
    } else if (event == "replace") {
      _apply_replacement(uuid);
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
          _status->forget(uuid);
          _apply_departure(uuid);
        },
        Qt::QueuedConnection);
  } else if (event == "replace") {
    QMetaObject::invokeMethod(
        _window.get(), [this, uuid] { _apply_replacement(uuid); }, Qt::QueuedConnection);
  }
  return true;
}

void MainWindow::_apply_departure(const std::string& uuid) {
  // a batch ends the step of a terminal that has gone
  _actions->terminal_left(uuid);
  if (device_window && device_window->is_open() && !_window->isVisible() && uuid == _device_key)
    device_window->close();
}

void MainWindow::_apply_replacement(const std::string& uuid) {
  // the device window opened on the ADB-only row shows the terminal of the full record
  const auto record = _discovery->get_services()->find(uuid);
  if (!record)
    return;
  const std::string replaced = DiscoveryUserAgent::adb_key(record->ip());
  _status->forget(replaced);
  if (_device_key == replaced)
    _device_key = uuid;
}

void MainWindow::rebuild_list() {
  _model->update(_discovery->get_services());
}

void MainWindow::_service_selected() {
  const QModelIndex current = _table->currentIndex();
  if (!current.isValid())
    return;
  open_terminal(current.data(TerminalTableModel::uuid_role).toString().toStdString());
}

void MainWindow::open_terminal(const std::string& uuid) {
  if (uuid.empty())
    return;
  const auto record = _discovery->get_services()->find(uuid);
  if (!record)
    return;
  _getstatusoutput({adb, "disconnect"});
  device_window.reset();
  _device_key = uuid;
  device_window = std::make_unique<DeviceWindow>(
      _window.get(), *record, _transport, std::make_unique<ShellDeviceOperator>(record->ip()));
  device_window->journal = _journal;
  device_window->journal_shared = _shared->active();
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
  _status->refresh(uuids, status_in_flight, status_timeout, status_settle);
}

void MainWindow::note_health(const std::string& uuid, const HealthFacts& facts) {
  _model->set_health(uuid, facts);
  _shared->share_facts(uuid, facts);
}

bool MainWindow::import_roster(const std::filesystem::path& path, bool share) {
  if (!share)
    return _rosters->import(path);
  return _rosters->import(path, [this](const Roster& roster) { _shared->share_roster(roster); });
}

void MainWindow::load_shared_roster() {
  _shared->load_shared_roster();
}

std::vector<FleetAction> MainWindow::fleet_actions() {
  // what the main window's buttons do, for the table they are pressed beside
  const auto plain = [this](void (MainWindow::*handler)()) {
    return [this, handler](TerminalView*, TerminalFilter*) {
      reporting_failures([this, handler] { (this->*handler)(); });
    };
  };
  std::vector<FleetAction> actions{
      {QStringLiteral("全部刷新状态"), plain(&MainWindow::refresh_all_status), {}},
      {QStringLiteral("批量操作"),
       [this](TerminalView* table, TerminalFilter* filter) {
         reporting_failures([&] { _actions->open_batch(table, filter); });
       },
       QStringLiteral("对选中的设备（未选中时为列表中显示的全部设备）批量操作")},
      {QStringLiteral("健康检查"),
       [this](TerminalView* table, TerminalFilter* filter) {
         reporting_failures([&] { _actions->health_check(table, filter); });
       },
       QString::fromUtf8(HEALTH_CHECK_TIP)},
      {QStringLiteral("部署需更新的设备"), plain(&MainWindow::open_outdated_deploy), {}},
      {QStringLiteral("闪烁屏幕"),
       [this](TerminalView* table, TerminalFilter* filter) {
         reporting_failures([&] { _actions->flash_selected(table, filter); });
       },
       QStringLiteral("选中的设备屏幕明暗闪烁约10秒，便于现场找到设备")},
      {QStringLiteral("导入名单"), plain(&MainWindow::choose_roster_file), {}},
  };
  if (_shared->active())
    actions.push_back({QStringLiteral("共享名单"), plain(&MainWindow::load_shared_roster),
                       QStringLiteral("从共享记录中载入一所学校的名单")});
  actions.push_back({QStringLiteral("服务记录"), plain(&MainWindow::open_journal), {}});
  const std::pair<const char*, void (RangeScan::*)()> scan_actions[] = {
      {"网段", &RangeScan::edit_ranges},
      {"扫描网段", &RangeScan::scan_now},
      {"添加地址", &RangeScan::add_address},
  };
  for (const auto& [text, handler] : scan_actions) {
    actions.push_back({QString::fromUtf8(text),
                       [this, handler = handler](TerminalView*, TerminalFilter*) {
                         reporting_failures([this, handler] { ((*_range_scan).*handler)(); });
                       },
                       {}});
  }
  return actions;
}

void MainWindow::open_fleet_view() {
  if (!_fleet_view) {
    _fleet_view = std::make_unique<FleetView>(
        _window.get(), _model, fleet_actions(),
        [this](const std::string& uuid) { reporting_failures([&] { open_terminal(uuid); }); });
    _range_scan->mirror_progress(_fleet_view->progress_label());
  }
  _fleet_view->open();
}

void MainWindow::open_settings() {
  if (!_settings)
    _settings = std::make_unique<SettingsDialog>(_window.get());
  _settings->open();
}

void MainWindow::choose_roster_file() {
  const QString path =
      QFileDialog::getOpenFileName(_window.get(), QStringLiteral("导入名单"), QString(),
                                   QStringLiteral("CSV文件 (*.csv *.txt);;所有文件 (*)"));
  if (!path.isEmpty())
    import_roster(path.toStdString());
}

void MainWindow::open_batch() {
  _actions->open_batch();
}

void MainWindow::health_check() {
  _actions->health_check();
}

void MainWindow::open_outdated_deploy() {
  _actions->open_outdated_deploy();
}

void MainWindow::flash_selected() {
  _actions->flash_selected();
}

void MainWindow::open_journal() {
  _actions->open_journal();
}

BatchWindow* MainWindow::batch_window() const {
  return _actions->batch_window();
}

JournalWindow* MainWindow::journal_window() const {
  return _actions->journal_window();
}

const std::shared_ptr<const Roster>& MainWindow::roster() const {
  return _rosters->roster();
}

const StatusSweep& MainWindow::status_sweep() const {
  return _status->sweep();
}

void MainWindow::_refresh_target(QComboBox* selector) {
  target_list.clear();
  const auto [status, text] = _getstatusoutput({adb, "devices"});
  if (status != 0) {
    show_error(_window.get(), "环境错误", "adb为非可执行命令：" + text);
    return;
  }
  (void)selector;  // the list's own selector
  _usb->show_listed(adb::parse_device_list(text));
}

void MainWindow::follow_usb(const adb::TrackerSettings& settings) {
  _usb->follow(settings);
}

void MainWindow::_apply_usb_event(const adb::TrackerEvent& event) {
  _usb->apply(event);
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
  std::vector<std::string> usable = _usb->usable();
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
  PreparationPeers peers = one_step_peers(adb, _discovery, _usb->presence(), _journal);
  _preparation_window.reset();
  _preparation_window = std::make_unique<PreparationWindow>(_window.get(), std::move(serials),
                                                            preparation, std::move(peers));
}

ActionPlace MainWindow::place() const {
  return {_window.get(), adb, cancel_after};
}
