#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QSysInfo>
#include <QVBoxLayout>

#include "lib/logger.h"
#include "lib/server.h"
#include "lib/shell_device_operator.h"
#include "ui/device_window.h"
#include "ui/interface_thread.h"
#include "ui/interrupt.h"
#include "ui/log_window.h"
#include "ui/message_box.h"
#include "ui/press_button.h"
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

// The device list: a double click opens a terminal only with the primary mouse button.
class DeviceList : public QListWidget {
 public:
  DeviceList(QWidget* parent, std::function<void()> on_open)
      : QListWidget(parent), _on_open(std::move(on_open)) {}

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) != nullptr) {
      _on_open();
    }
  }

 private:
  std::function<void()> _on_open;
};

QLabel* row_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

std::pair<int, std::string> _getstatusoutput(const std::vector<std::string>& command) {
  if (command.empty())
    return {-1, "没有要运行的程序"};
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
  process.waitForFinished(-1);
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
  auto* refresh = new QPushButton(QStringLiteral("刷新"), configuration);
  QObject::connect(refresh, &QPushButton::clicked, [this] { _refresh_target(_target_selector); });
  grid->addWidget(refresh, 1, 2, Qt::AlignCenter);
  for (int row = 0; row < 2; ++row)
    grid->setRowMinimumHeight(row, 30);
  _refresh_target(_target_selector);

  // The actions of rows 2 to 6 work on the terminal chosen above; they are wired up
  // where they are implemented.
  const std::pair<const char*, const char*> rows[] = {
      {"开启远程adb", "Android通用设置方式，该操作会重启设备"},
      {"安装服务广播程序", "部署服务广播程序，已成功部署的设备会出现在[设备管理]列表中"},
      {"启动服务广播程序",
       "若已成功部署服务广播程序，但设备未出现在[设备管理]列表中，可尝试手动启动设备的服务广播"},
      {"配置以太网静态IP", "手动配置以太网静态IP后，请验证远程adb有效性"},
      {"远程adb测试", "验证配置静态IP后的远程adb是否可用"},
  };
  int row = 2;
  for (const auto& [button, description] : rows) {
    auto* action = press_button(QString::fromUtf8(button), configuration);
    grid->addWidget(action, row, 0, Qt::AlignCenter);
    grid->addWidget(row_label(QString::fromUtf8(description), configuration), row, 1,
                    Qt::AlignLeft | Qt::AlignVCenter);
    grid->setRowMinimumHeight(row, action->sizeHint().height() + 10);
    ++row;
  }
  grid->setRowMinimumHeight(1, _target_selector->sizeHint().height() + 20);
  grid->setColumnStretch(1, 1);

  // 6. the device list, then the footer
  auto* management = new QGroupBox(QStringLiteral("设备管理"), _window.get());
  auto* list_grid = new QGridLayout(management);
  list_grid->setContentsMargins(10, 10, 10, 10);
  _listbox = new DeviceList(management, [this] { _service_selected(); });
  _listbox->setSelectionMode(QAbstractItemView::SingleSelection);
  list_grid->addWidget(_listbox, 0, 0);
  list_grid->setRowStretch(0, 1);
  list_grid->setColumnStretch(0, 1);
  layout->addWidget(management, 1);
  auto* footer = new QLabel(q(VersionInfo::instance().text()), _window.get());
  layout->addWidget(footer);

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
  _discovery->del_callback(this);
  device_window.reset();
  QCoreApplication::quit();
  _log_window->close();
  _log_window.reset();
}

bool MainWindow::on_services_change(const std::string& event, const std::string& uuid,
                                    const ServiceTableSnapshot& /*services*/) {
  if (on_interface_thread()) {
    rebuild_list();
    if (event == "del")
      _apply_departure(uuid);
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
        _window.get(), [this, uuid] { _apply_departure(uuid); }, Qt::QueuedConnection);
  }
  return true;
}

void MainWindow::_apply_departure(const std::string& uuid) {
  if (device_window && device_window->is_open() && !_window->isVisible() &&
      device_window->service.uuid() == uuid) {
    device_window->close();
  }
}

void MainWindow::rebuild_list() {
  const ServiceTableSnapshot services = _discovery->get_services();
  _server_entries.clear();
  for (const auto& entry : *services)
    _server_entries.push_back(entry.info->text());
  QStringList items;
  for (const auto& text : _server_entries)
    items << q(text);
  _listbox->clear();
  _listbox->addItems(items);
}

void MainWindow::_service_selected() {
  const QList<QListWidgetItem*> selected = _listbox->selectedItems();
  if (selected.isEmpty())
    return;
  const std::string entry = selected.front()->text().toStdString();
  const std::string last_token = entry.substr(entry.find_last_of(' ') + 1);
  const std::string uuid = last_token.substr(last_token.find_last_of('=') + 1);
  const auto record = _discovery->get_services()->find(uuid);
  if (!record)
    return;
  _getstatusoutput({adb, "disconnect"});
  device_window.reset();
  device_window = std::make_unique<DeviceWindow>(
      _window.get(), *record, _transport, std::make_unique<ShellDeviceOperator>(record->ip()));
  device_window->open();
}

void MainWindow::_refresh_target(QComboBox* selector) {
  target_list.clear();
  const auto [status, text] = _getstatusoutput({adb, "devices"});
  if (status != 0) {
    show_error(_window.get(), "环境错误", "adb为非可执行命令：" + text);
    return;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.find('\t', tab + 1) == std::string::npos) {
      target_list.push_back(line.substr(0, tab));
    }
  }
  selector->setEnabled(true);
  selector->clear();
  if (target_list.empty()) {
    target.clear();
  } else if (std::find(target_list.begin(), target_list.end(), target) == target_list.end()) {
    target = target_list.front();
  }
  for (const auto& serial : target_list)
    selector->addItem(q(serial));
  const auto chosen = std::find(target_list.begin(), target_list.end(), target);
  selector->setCurrentIndex(
      chosen == target_list.end() ? -1 : static_cast<int>(chosen - target_list.begin()));
}

std::pair<int, std::string> MainWindow::_has_target() const {
  if (target.empty())
    return {-1, "未连接至设备，请刷新并重新选择当前连接设备"};
  return {0, ""};
}
