/*
 * Runs the management window of one terminal: it builds the page of frames, probes the terminal's
 * maker, then attaches to the message dispatcher so that the terminal's answers become status
 * lines. The buttons that act on the terminal go through operate(), which runs the device call
 * under a progress dialog, records it in the journal and shows the outcome. _busy is the shared
 * guard: while it is set the widget refuses to close, a further operation is dropped, and close()
 * leaves its request in _close_pending until the work has ended. When the widget is destroyed, the
 * dispatcher is detached and the hidden main window comes back.
 */
#include "device_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "lib/diagnostics/diagnostic_bundle.h"
#include "lib/logger.h"
#include "lib/server.h"
#include "ui/interface_thread.h"
#include "ui/message_box.h"
#include "ui/message_dispatcher.h"
#include "ui/press_button.h"
#include "ui/progress_dialog.h"
#include "ui/window_place.h"

// Each row pairs the label shown in the drop-down with the identifier handed to the operator. The
// first row is the preselected one, and _on_project_choose() looks for "tessil" in the identifier,
// so renaming one changes which credential fields appear.
const DeviceWindow::Table DeviceWindow::projects = {
    {"Plavet", "plavet"},
    {"Gorrin", "gorrin"},
    {"Tessil-A", "tessil-a"},
    {"Tessil-B", "tessil-b"},
};
// A label and its identifier need not resemble each other: choosing "Aurelan" deploys the channel
// "kestrum".
const DeviceWindow::Table DeviceWindow::channels = {
    {"Aurelan", "kestrum"}, {"Belvo", "blv"},       {"Corvane", "crv"},
    {"Dalmet", "dlm"},      {"Belvo-West", "blvw"}, {"Eskrel", "esk"},
};
// The order matters here: _update_manufacturer() picks rows by number, 1 for a Hik terminal and 0
// for everything else.
const DeviceWindow::Table DeviceWindow::platforms = {
    {"通用RK", "rk"},
    {"海康威视", "hik"},
    {"誉鼎", "yd"},
};

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// `pattern` with its first "{}" replaced by `value`.
const std::string& identifier(const DeviceWindow::Table& table, const std::string& label) {
  // A linear search by the shown label: "Belvo" in the channels gives "blv". The labels must
  // therefore be unique within a table, or the first match wins.
  for (const auto& [shown, id] : table) {
    if (shown == label)
      return id;
  }
  // An unknown label falls back to the first row, the same one the drop-down preselects; the table
  // must not be empty.
  return table.front().second;
}

// Works on a copy of the label's own palette, so the other colours stay as they are and no other
// widget is touched.
void set_colour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// The window itself: the user may close it, but not while an operation runs on its
// terminal (the progress dialog and the boxes are modal; this holds even so).
class DeviceWidget : public QWidget {
 public:
  // `may_close` is asked anew at each attempt to close, so the answer follows the owner's state at
  // that moment, not the state at construction.
  DeviceWidget(QWidget* parent, std::function<bool()> may_close)
      : QWidget(parent, Qt::Window), _may_close(std::move(may_close)) {
    // An accepted close deletes the widget, and its destroyed signal is what leads to
    // DeviceWindow::_window_destroy(). Without this attribute a closed window would only be hidden
    // and the main window would not return.
    setAttribute(Qt::WA_DeleteOnClose);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (_may_close())
      event->accept();
    else
      event->ignore();
  }

 private:
  std::function<bool()> _may_close;
};

// A labelled frame with its outer padding, added to `outer`.
QGroupBox* add_frame(const QString& title, QWidget* window, QVBoxLayout* outer, int padx,
                     int pady) {
  // The padding lies outside the frame's border, which is why the frame sits in a layout of its
  // own: margins set on the frame's layout would fall inside it.
  auto* frame = new QGroupBox(title, window);
  auto* place = new QVBoxLayout();
  place->setContentsMargins(padx, pady, padx, pady);
  place->addWidget(frame);
  outer->addLayout(place);
  return frame;
}

// What a window manager's frame takes of the screen around a window: borders and a
// title bar.
constexpr int FRAME_WIDTH = 16;
// Both are taken off the screen's usable area before the window is fitted: an area of 1366 × 768
// leaves 1350 × 720 for the content.
constexpr int FRAME_HEIGHT = 48;

// The box is filled before any handler is connected, so choosing the first row here notifies
// nobody; the constructor sets the matching fields itself.
QComboBox* selection_box(const DeviceWindow::Table& table, const QString& name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  for (const auto& row : table)
    box->addItem(q(row.first));
  box->setCurrentIndex(0);
  return box;
}

// With `characters` at 0 the width is left to the layout. Otherwise the field is fixed at that
// many widths of "0" in its own font, plus the text margins and 12 pixels, so it follows the
// font's size.
QLineEdit* input(const QString& name, QWidget* parent, int characters = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setAccessibleName(name);
  if (characters > 0) {
    const QMargins margins = edit->textMargins();
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters +
                        margins.left() + margins.right() + 12);
  }
  return edit;
}

// The rows of the launcher and operation frames: a button in column 0, its description in
// column 1.
// A button and what it does, in the grid's pair of columns `pair` (0: the first two).
void add_action_row(QGridLayout* grid, int row, QPushButton* button, const QString& text,
                    int pair = 0) {
  auto* label = new QLabel(text, button->parentWidget());
  label->setContentsMargins(20, 8, 20, 8);
  // Pair 0 fills columns 0 and 1, pair 1 fills columns 2 and 3, so two actions can share one grid
  // row.
  grid->addWidget(button, row, 2 * pair, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(label, row, 2 * pair + 1, Qt::AlignLeft | Qt::AlignVCenter);
}

// Gives null both for a missing server and for a server whose dispatcher is of another kind, so
// callers need a single null check.
UIMessageDispatcher* ui_dispatcher(ServiceServer* server) {
  return server == nullptr ? nullptr : dynamic_cast<UIMessageDispatcher*>(&server->dispatcher());
}

}  // namespace

// The steps depend on their order: the window is painted first, the frames exist before the
// maker's probe writes its hint into them, and the dispatcher is attached before the first status
// queries go out, so that their answers find a receiver. The probe is part of construction, so the
// constructor does not return until it has ended.
DeviceWindow::DeviceWindow(QWidget* parent_window, DiscoveryServiceInfo service_info,
                           std::shared_ptr<ServiceServer> server,
                           std::unique_ptr<DeviceOperatorAbstract> operator_)
    : service(std::move(service_info)),
      parent(parent_window),
      transport(std::move(server)),
      device_operator(std::move(operator_)),
      _receiver(std::make_unique<QObject>()) {
  // 2. the window, drawn at once
  auto* widget = new DeviceWidget(parent_window, [this] { return !_busy; });
  window = widget;
  widget->setWindowTitle(QStringLiteral("设备管理"));
  // 1000 × 800 where the screen has room; on a smaller one (a 1366 × 768 laptop) the
  // window fits the screen and its content scrolls, so that every control is reached
  const QScreen* screen =
      parent_window != nullptr ? parent_window->screen() : QGuiApplication::primaryScreen();
  // Without any screen to ask, a plain 1920 × 1080 is assumed, so the fitting below still has a
  // size to work with.
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // the window manager's frame takes some of it: a title bar, borders
  const QSize available = room.size() - QSize(FRAME_WIDTH, FRAME_HEIGHT);
  const QSize fitted = fit_to_screen(QSize(window_width, window_height), available,
                                     widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // The size is fixed, so the user cannot resize the window; whatever does not fit is reached
  // through the scroll area.
  widget->setFixedSize(fitted);
  if (parent_window != nullptr) {
    // where the main window is, but on the screen whole
    widget->move(keep_on_screen(parent_window->frameGeometry().topLeft(),
                                fitted + QSize(FRAME_WIDTH, FRAME_HEIGHT), room));
  }
  // The connection is kept because the lambda captures `this` and has no context object that would
  // end it: the destructor has to disconnect it by hand.
  _destroyed = QObject::connect(widget, &QObject::destroyed, [this] { _window_destroy(); });
  widget->show();
  // Lets the empty window be painted before the frames are built. User input is held back, so no
  // click or close can reach a half-built window.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  // 3.
  logger.info("进入设备[" + service.text() + "]的管理页");

  // The frames are built in a page of their own, shown whole once it is complete: widgets
  // added to a window already on the screen would each wait for a deferred show of its
  // own, and a window manager's timing decided which of them were drawn in time.
  auto* scroll = new QScrollArea(widget);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the page grow with the viewport, while its minimum size, set below, keeps it from being
  // squeezed: on a small screen the scroll bars appear instead.
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName(QStringLiteral("设备管理内容"));
  auto* page = new QWidget();
  page->setMinimumSize(window_width, window_height);
  auto* root = new QVBoxLayout(widget);
  root->setContentsMargins(0, 0, 0, 0);
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // 4. what the terminal announced
  auto* info = add_frame(QStringLiteral("设备信息"), page, outer, 10, 10);
  auto* info_lines = new QVBoxLayout(info);
  info_lines->setSpacing(8);
  auto* first = new QLabel(q("校园软件版本：" + service.version() + "   已配置学校ID：" +
                             service.school_id() + "     已配置CMDB ID：" + service.cmdb_id()),
                           info);
  auto* second = new QLabel(q("设备IP：" + service.ip() + ":" + std::to_string(service.port()) +
                              "    设备硬件：" + service.device() + "    UUID：" + service.uuid()),
                            info);
  first->setContentsMargins(8, 8, 8, 8);
  second->setContentsMargins(8, 4, 8, 4);
  info_lines->addWidget(first, 0, Qt::AlignHCenter);
  info_lines->addWidget(second, 0, Qt::AlignHCenter);

  // 5. the status lines
  status_frame = add_frame(QStringLiteral("状态信息"), page, outer, 8, 10);
  auto* status_layout = new QVBoxLayout(status_frame);
  auto* refresh =
      press_button(QStringLiteral("刷新"), status_frame, [this] { _get_device_status(); });
  status_layout->addWidget(refresh, 0, Qt::AlignLeft);
  // The answers get a layout of their own below the refresh button, so they can be deleted and
  // added again without disturbing the button.
  _status_lines = new QVBoxLayout();
  _status_lines->setSpacing(8);
  status_layout->addLayout(_status_lines);
  if (!has_cmdb_id())
    status_frame->hide();

  // 6. deploy, initialise, launcher, operations
  auto* deploy_frame = add_frame(QStringLiteral("部署"), page, outer, 8, 8);
  auto* deploy_row = new QHBoxLayout(deploy_frame);
  deploy_row->setSpacing(8);
  _project_box = selection_box(projects, QStringLiteral("项目"), deploy_frame);
  _channel_box = selection_box(channels, QStringLiteral("版本"), deploy_frame);
  _platform_box = selection_box(platforms, QStringLiteral("设备"), deploy_frame);
  // Set by hand, since the boxes already stand on their first rows and no change signal will come
  // for them. The fields hold labels, not identifiers; _deploy() translates them.
  project = projects.front().first;
  channel = channels.front().first;
  platform = platforms.front().first;
  const std::pair<const char*, QComboBox*> selections[] = {
      {"项目", _project_box}, {"版本", _channel_box}, {"设备", _platform_box}};
  for (const auto& [caption, box] : selections) {
    auto* label = new QLabel(QString::fromUtf8(caption), deploy_frame);
    label->setBuddy(box);  // a screen reader names the drop-down by its caption
    deploy_row->addWidget(label);
    deploy_row->addWidget(box);
  }
  // The project is the one choice with a further effect: it also shows or hides the credential
  // fields of the initialisation frame.
  QObject::connect(_project_box, &QComboBox::currentTextChanged, [this](const QString& label) {
    project = label.toStdString();
    _on_project_choose(label);
  });
  QObject::connect(_channel_box, &QComboBox::currentTextChanged,
                   [this](const QString& label) { channel = label.toStdString(); });
  QObject::connect(_platform_box, &QComboBox::currentTextChanged,
                   [this](const QString& label) { platform = label.toStdString(); });
  _manufacturer_label = new QLabel(deploy_frame);
  _manufacturer_label->setObjectName(QStringLiteral("manufacturer_hint"));
  set_colour(_manufacturer_label, QColor(Qt::red));
  deploy_row->addWidget(_manufacturer_label);
  deploy_row->addStretch(1);
  deploy_row->addWidget(press_button(QStringLiteral("部署"), deploy_frame, [this] { _deploy(); }));

  auto* init_frame = add_frame(QStringLiteral("初始化"), page, outer, 10, 10);
  auto* init_layout = new QVBoxLayout(init_frame);
  init_layout->addWidget(
      new QLabel(QStringLiteral("若学校存在CDN服务器，则仅填写CMDB ID；否则均需填写"), init_frame),
      0, Qt::AlignHCenter);
  auto* init_row = new QHBoxLayout();
  init_row->setSpacing(8);
  init_layout->addLayout(init_row);
  cmdb_id_label = new QLabel(QStringLiteral("CMDB ID"), init_frame);
  cmdb_id_input = input(QStringLiteral("CMDB ID"), init_frame, 10);
  school_id_label = new QLabel(QStringLiteral("School ID"), init_frame);
  school_id_input = input(QStringLiteral("School ID"), init_frame, 10);
  pass_code_label = new QLabel(QStringLiteral("Pass Code"), init_frame);
  pass_code_input = input(QStringLiteral("Pass Code"), init_frame);
  pass_code_input->setEchoMode(QLineEdit::Password);
  cmdb_id_label->setBuddy(cmdb_id_input);
  school_id_label->setBuddy(school_id_input);
  pass_code_label->setBuddy(pass_code_input);
  for (QWidget* part :
       {static_cast<QWidget*>(cmdb_id_label), static_cast<QWidget*>(cmdb_id_input),
        static_cast<QWidget*>(school_id_label), static_cast<QWidget*>(school_id_input),
        static_cast<QWidget*>(pass_code_label), static_cast<QWidget*>(pass_code_input)}) {
    init_row->addWidget(part);
  }
  // Matches the preselected project "plavet", which needs no credentials; _on_project_choose()
  // changes this when another project is chosen.
  for (QWidget* credential :
       {static_cast<QWidget*>(school_id_label), static_cast<QWidget*>(school_id_input),
        static_cast<QWidget*>(pass_code_label), static_cast<QWidget*>(pass_code_input)}) {
    credential->hide();
  }
  init_row->addStretch(1);
  init_row->addWidget(press_button(QStringLiteral("初始化"), init_frame, [this] { _init(); }));

  auto* launcher_frame = add_frame(QStringLiteral("Launcher设置"), page, outer, 10, 10);
  auto* launcher_grid = new QGridLayout(launcher_frame);
  launcher_grid->setContentsMargins(12, 4, 12, 4);
  add_action_row(launcher_grid, 0,
                 press_button(QStringLiteral("设置QovanLauncher"), launcher_frame,
                              [this] { _set_launcher(); }),
                 QStringLiteral("将QovanLauncher设置为默认，部署成功后会默认执行该操作"));
  add_action_row(
      launcher_grid, 1,
      press_button(QStringLiteral("恢复系统Launcher"), launcher_frame,
                   [this] { _unset_launcher(); }),
      QStringLiteral("将系统Launcher设置为默认，若恢复失败，可进入系统设置页手动清除默认设置"));
  launcher_grid->setColumnStretch(1, 1);

  auto* actions_frame = add_frame(QStringLiteral("设备操作"), page, outer, 10, 10);
  auto* actions_grid = new QGridLayout(actions_frame);
  actions_grid->setContentsMargins(12, 4, 12, 4);
  add_action_row(
      actions_grid, 0,
      press_button(QStringLiteral("清除APP数据"), actions_frame, [this] { _clear_data(); }),
      QStringLiteral("清除已部署的Qovan相关校园软件数据，清除后需重新初始化"));
  add_action_row(
      actions_grid, 1,
      press_button(QStringLiteral("重启设备"), actions_frame, [this] { _device_reboot(); }),
      QStringLiteral("重新启动设备"));
  add_action_row(
      actions_grid, 2,
      press_button(QStringLiteral("进入系统设置"), actions_frame, [this] { _system_setting(); }),
      QStringLiteral("控制设备进入Android系统设置页面，可执行相关手动设置操作"));
  add_action_row(
      actions_grid, 3,
      press_button(QStringLiteral("健康检查"), actions_frame, [this] { _health_check(); }),
      QStringLiteral("读取已安装的校园APP版本、当前桌面、可用存储和运行时长"));
  // seeing and finding the terminal, beside the operations that change it
  add_action_row(actions_grid, 0,
                 press_button(QStringLiteral("截屏"), actions_frame, [this] { _screenshot(); }),
                 QStringLiteral("查看设备当前屏幕，可保存为图片"), 1);
  add_action_row(
      actions_grid, 1,
      press_button(QStringLiteral("闪烁屏幕"), actions_frame, [this] { _flash_screen(); }),
      QStringLiteral("屏幕明暗闪烁约10秒，便于现场找到设备"), 1);
  add_action_row(
      actions_grid, 2,
      press_button(QStringLiteral("导出诊断包"), actions_frame, [this] { _export_diagnostics(); }),
      QStringLiteral("日志、状态、截图等打包为zip"), 1);
  add_action_row(
      actions_grid, 3,
      press_button(QStringLiteral("服务记录"), actions_frame, [this] { _show_journal(); }),
      QStringLiteral("此设备做过的操作，共享记录中含其他技术员的"), 1);
  // Column 3, the right-hand descriptions, takes the spare width, so the buttons stay at their
  // natural size.
  actions_grid->setColumnStretch(3, 1);
  outer->addStretch(1);
  // The scroll area takes ownership of the page here; until now it had no parent.
  scroll->setWidget(page);
  // a control that takes the keyboard's focus comes into sight
  QObject::connect(qApp, &QApplication::focusChanged, scroll,
                   [scroll, page](QWidget*, QWidget* now) {
                     // `now` is null when the focus leaves the application, and may belong to
                     // another window or to a dialog; neither case should scroll this page.
                     if (now != nullptr && page->isAncestorOf(now))
                       scroll->ensureWidgetVisible(now);
                   });
  root->addWidget(scroll);
  scroll->show();
  page->show();  // every frame at once, as it stands (a frame hidden on purpose stays so)

  // 7. the maker's suggestion; the interface waits for the probe (painting)
  _update_manufacturer();

  // 8. answers from this terminal reach the window; the main window steps back
  if (auto* dispatcher = ui_dispatcher(transport.get());
      dispatcher != nullptr &&
      dispatcher->attach_ui(this, service, [this](const ServiceMessageAbstract& msg) {
        service_message_dispatch(msg);
      })) {
    // Reached only when the attach succeeded. Otherwise the main window stays in sight and
    // _attached stays false, so the destructor has nothing to detach.
    _attached = true;
    transport->transport().set_service(service);
    if (parent) {
      _parent_place = parent->pos();  // a window manager may place it anew when it shows again
      parent->hide();
    }
  }

  // 9. the first status queries
  if (has_cmdb_id())
    _update_device_status();
}

// Disconnecting comes first: deleting the widget below emits destroyed, which would otherwise call
// _window_destroy() on an object already being torn down.
DeviceWindow::~DeviceWindow() {
  QObject::disconnect(_destroyed);
  if (_attached) {
    // Has to happen before the members go, because the attached callback uses `this`.
    if (auto* dispatcher = ui_dispatcher(transport.get()))
      dispatcher->detach_ui(this);
    _attached = false;
  }
  delete window.data();
}

void DeviceWindow::open() {
  if (!window)
    return;
  window->show();
  window->raise();
  window->activateWindow();
}

// False from the moment close() has begun, although the widget itself lives on until its deferred
// deletion. operate() relies on this to refuse new work in a window that is going away.
bool DeviceWindow::is_open() const {
  return window != nullptr && !_closing;
}

// May be called at any time. During an operation it only leaves a note, which operate() or
// _update_manufacturer() acts on once the operator is idle; a second call while closing does
// nothing.
void DeviceWindow::close() {
  if (!is_open())
    return;
  if (_busy) {
    _close_pending = true;
    return;
  }
  // Set before the box is shown, so that another close() arriving while the box is up returns at
  // once instead of announcing the end twice.
  _closing = true;
  logger.info("设备[" + service.text() + "]的远程服务已断开");
  show_info(window, "提醒", "远程服务已断开");
  // later, not now: the request may come from inside one of the window's own handlers
  if (window)
    window->deleteLater();
}

// Runs when the widget is destroyed while this object still lives. It detaches first, so that no
// further answer is delivered to a window that is gone, and then brings the main window back.
void DeviceWindow::_window_destroy() {
  if (auto* dispatcher = ui_dispatcher(transport.get()))
    dispatcher->detach_ui(this);
  _attached = false;
  // A main window that is already visible, for instance because the attach failed and it was never
  // hidden, is not moved.
  if (parent && !parent->isVisible()) {
    // back where it was, not where the window manager would put it anew
    if (_parent_place)
      parent->move(*_parent_place);
    // The place is set before showing and again through keep_place_after_show(), since a window
    // manager may choose a new position at the moment of showing.
    parent->show();
    if (_parent_place)
      keep_place_after_show(parent, *_parent_place);
  }
}

// The terminal's "NA" counts as no identifier, just like an empty one. Status queries are
// addressed by this value, so without it the status frame is hidden and nothing is asked.
bool DeviceWindow::has_cmdb_id() const {
  return !service.cmdb_id().empty() && service.cmdb_id() != "NA";
}

// Turns a result message into one status line; other message types and results without a reason
// are ignored. It may be called on any thread, and only text and a flag are carried across,
// because `msg` is a reference that need not outlive this call.
void DeviceWindow::service_message_dispatch(const ServiceMessageAbstract& msg) {
  const auto* result = dynamic_cast<const ServiceMessageResult*>(&msg);
  if (result == nullptr || result->reason().is_null())
    return;
  const Json& reason = result->reason();
  // A JSON string is shown without its quotes; any other value is shown as its JSON text, so an
  // object still gives a readable line.
  const std::string text = reason.is_string() ? reason.get<std::string>() : reason.dump();
  // Success is the string "0" exactly: a numeric 0, or a missing code, gives a red line.
  const bool good = result->code().is_string() && result->code().get<std::string>() == "0";
  if (on_interface_thread()) {
    add_status_line(text, good);
    return;
  }
  // the receiver lives as long as this object, which is detached (no call in flight)
  // before it goes
  QMetaObject::invokeMethod(
      _receiver.get(), [this, text, good] { add_status_line(text, good); }, Qt::QueuedConnection);
}

// Interface thread only. A queued call can arrive after the window has closed, hence the check
// before any widget is touched.
void DeviceWindow::add_status_line(const std::string& reason, bool good) {
  if (!window || !status_frame)
    return;
  auto* line = new QLabel(q(reason), status_frame);
  line->setContentsMargins(8, 0, 8, 0);
  set_colour(line, good ? QColor("green") : QColor("red"));
  _status_lines->addWidget(line);
  device_status_labels.push_back(line);
}

// The command is logged even when there is no transport to send it through, so a log entry alone
// does not prove that it left. The message is shared because sending takes its own hold on it.
void DeviceWindow::send_to_remote(std::shared_ptr<const ServiceMessageAbstract> msg) {
  logger.info("发送命令: " + msg->text() + "\n");
  if (transport)
    transport->send_safe(std::move(msg), service);
}

// Starts a fresh round: the old lines go, then one query per service is sent. Nothing waits here;
// the answers come back through service_message_dispatch(), in whatever order they arrive.
void DeviceWindow::_update_device_status() {
  if (!has_cmdb_id()) {
    show_error(window, "无效设备",
               "当前设备未正确配置，无法获取设备的CMDB ID，请正确配置后重新刷新");
    if (status_frame)
      status_frame->hide();
    return;
  }
  // Deleting a label also takes it out of its layout. The list is cleared straight after, so that
  // the next round does not delete the same pointers again.
  for (QLabel* line : device_status_labels)
    delete line;
  device_status_labels.clear();
  status_frame->show();
  for (const char* type : {QUERY_HTTP, QUERY_RABBITMQ}) {
    send_to_remote(std::make_shared<ServiceMessageQueryStatus>(
        service.cmdb_id(), std::vector<std::pair<std::string, Json>>{{"type", type}}));
  }
}

void DeviceWindow::_get_device_status() {
  _update_device_status();
}

// Decides by the identifier, not the label: "Tessil-B" gives "tessil-b" and shows the school ID
// and pass code, "Gorrin" gives "gorrin" and hides them.
void DeviceWindow::_on_project_choose(const QString& label) {
  const bool credentials =
      identifier(projects, label.toStdString()).find("tessil") != std::string::npos;
  for (QWidget* part :
       {static_cast<QWidget*>(school_id_label), static_cast<QWidget*>(school_id_input),
        static_cast<QWidget*>(pass_code_label), static_cast<QWidget*>(pass_code_input)}) {
    part->setVisible(credentials);
  }
}

// Asks the terminal for its maker and preselects the device type. It does not go through
// operate(), since a probe belongs in no journal and needs no result box, but it follows the same
// rules for _busy, the stop token and a pending close.
void DeviceWindow::_update_manufacturer() {
  _manufacturer_label->setText(QStringLiteral("正在检测设备厂家…"));
  Manufacturer maker = Manufacturer::Unknown;
  // Keeps the window from being closed while the probe uses the operator and the dialog's parent.
  _busy = true;
  {
    ProgressDialog dialog(window, QStringLiteral("检测设备厂家"),
                          QStringLiteral("正在检测设备厂家…"));
    device_operator->set_stop_token(dialog.stop_token());
    try {
      dialog.run([&] { maker = device_operator->get_device_manufacturer(); });
    } catch (const std::exception& e) {
      // A failed probe is only logged: `maker` stays Unknown and the hint asks the technician to
      // choose for himself.
      logger.error(std::string("DeviceWindow::_update_manufacturer: ") + e.what());
    }
    // The token belongs to the dialog, so it is taken back before the dialog goes; a later call
    // must not see this dialog's cancellation.
    device_operator->set_stop_token({});
  }
  _busy = false;
  const char* suggestion = "无法检测当前设备厂家，请根据实际情况选择设备类型";
  // Row 0, the general type, holds unless a maker has a row of its own. For DaHua the hint
  // therefore names 大华 but suggests [通用RK], while Hik moves to row 1 and suggests [海康威视].
  int row = 0;
  std::string name;
  switch (maker) {
    case Manufacturer::Hik:
      name = "海康威视";
      row = 1;
      break;
    case Manufacturer::DaHua:
      name = "大华";
      break;
    case Manufacturer::ChuWo:
      name = "触沃";
      break;
    default:
      break;
  }
  manufacturer_text = name.empty() ? std::string(suggestion)
                                   : "检测到当前设备厂家为" + name + "，建议设备类型选择 [" +
                                         platforms[static_cast<std::size_t>(row)].first + "]";
  _manufacturer_label->setText(q(manufacturer_text));
  _platform_box->setCurrentIndex(row);
  // Set directly as well, because setCurrentIndex() emits no change signal when the row is already
  // the current one.
  platform = platforms[static_cast<std::size_t>(row)].first;
  if (_close_pending) {
    _close_pending = false;
    close();
  }
}

// The common path of the device operations: run `call` under a dialog, collect what the operator
// gathered, journal it, then show the outcome. An absent or empty result means success, any text
// is the failure's message. A null success_title means that the window closes after success.
void DeviceWindow::operate(const std::function<OperationResult()>& call,
                           const OperationTexts& texts, bool reports_progress,
                           const std::string& parameters) {
  // A second request is dropped, not queued: there is one operator per window, and its stop token
  // and progress handler serve one call at a time.
  if (_busy || !is_open())
    return;
  _busy = true;
  OperationResult result;
  {
    ProgressDialog dialog(window, QStringLiteral("请稍候"), QString::fromUtf8(texts.doing));
    // a long operation (a slow download) may be given up; an interrupt stops it too
    dialog.allow_cancel_after(cancel_after);
    device_operator->set_stop_token(dialog.stop_token());
    if (reports_progress) {
      // Captures the dialog by reference, so the handler must be removed before the dialog's scope
      // ends, as is done below.
      device_operator->set_progress_handler([&dialog](const OperationProgress& progress) {
        dialog.report(progress_text(progress), progress.done, progress.total);
      });
    }
    // An exception becomes an ordinary failure text, so it is journalled and shown like any other
    // and _busy is still released at the end.
    try {
      dialog.run([&] { result = call(); });
    } catch (const std::exception& e) {
      result = std::string("操作异常: ") + e.what();
    }
    device_operator->set_progress_handler({});
    device_operator->set_stop_token({});
  }
  // At most one of these decides what follows, in the order facts, screenshot, bundle: it supplies
  // the journal's parameters and, after a success, the way the result is shown.
  const auto facts = device_operator->health();
  const auto screen = device_operator->screen();
  const auto bundle = device_operator->diagnostics();
  // Taken before any box opens, so the screenshot carries the time the operation ended, not the
  // time a box was dismissed.
  const std::time_t finished = std::time(nullptr);
  // Comes before the result is looked at: a deploy that failed half-way has still changed the
  // packages it had installed by then.
  if (const auto installed = device_operator->installed(); !installed.empty() && on_installed)
    on_installed(installed);
  // Successes and failures are both recorded, and before the boxes, so the entry does not wait for
  // the technician to dismiss one.
  if (journal) {
    journal->record(outcome_entry(texts, service.uuid(), service.cmdb_id(), service.ip(),
                                  facts    ? health_parameters(*facts)
                                  : screen ? screenshot_parameters(*screen)
                                  : bundle
                                      ? diagnostics_parameters(*bundle)
                                      : with_installed(parameters, device_operator->installed()),
                                  result));
  }
  if (result && !result->empty()) {
    logger.error(failure_log_line(texts, *result));
    show_error(window, texts.failure_title, *result);
  } else {
    logger.info(texts.success_log);
    if (facts) {
      logger.info("设备[" + service.cmdb_id() + "/" + service.ip() + "]：" +
                  health_summary(*facts));
      if (on_health)
        on_health(*facts);
      show_info(window, texts.success_title,
                "读取于" + facts->read_at + "\n" + health_lines(*facts));
    } else if (screen) {
      show_screenshot(*screen, finished);
    } else if (bundle) {
      // The size is rounded up to whole KB: 1024 bytes give 1, 1025 bytes give 2.
      std::string text = "已保存到" + std::filesystem::absolute(bundle->file).string() + "（" +
                         std::to_string((bundle->bytes + 1023) / 1024) + " KB）";
      // A bundle with gaps still counts as a success; the items that could not be collected are
      // listed for the technician.
      if (!bundle->missing.empty()) {
        text += "\n未能收集：";
        for (const auto& item : bundle->missing)
          text += "\n" + item;
      }
      logger.info("诊断包已保存：" + bundle->file.string());
      show_info(window, texts.success_title, text);
    } else if (texts.success_title != nullptr) {
      show_info(window, texts.success_title, texts.success_text);
    } else {
      // Must be cleared before close(), which would otherwise only note the request. The pending
      // note goes too, since this close already answers it.
      _busy = false;
      _close_pending = false;
      close();
    }
  }
  // Released only after the boxes, so no other operation starts and the window cannot go while a
  // result is still being shown.
  _busy = false;
  if (_close_pending) {
    // Cleared before the call, so that the request is acted on once.
    _close_pending = false;
    close();
  }
}

// Translates the three chosen labels into identifiers; the journal gets the identifiers too. The
// lambda may capture these locals by reference because operate() returns only after the call has
// ended.
void DeviceWindow::_deploy() {
  const std::string project_id = identifier(projects, project);
  const std::string channel_id = identifier(channels, channel);
  const std::string platform_id = identifier(platforms, platform);
  operate([&] { return device_operator->deploy(project_id, channel_id, platform_id); },
          operation_texts::deploy, true,
          journal_parameters(
              {{"project", project_id}, {"channel", channel_id}, {"platform", platform_id}}));
}

void DeviceWindow::_init() {
  // The fields are read here, on the interface thread, because the call itself runs off it and
  // must not touch widgets.
  const std::string cmdb_id = cmdb_id_input->text().toStdString();
  const std::string school_id = school_id_input->text().toStdString();
  const std::string pass_code = pass_code_input->text().toStdString();
  operate([&] { return device_operator->init(cmdb_id, school_id, pass_code); },
          operation_texts::init, false,
          journal_parameters(
              {{"cmdb_id", cmdb_id}, {"school_id", school_id}, {"pass_code", pass_code}}));
}

void DeviceWindow::_set_launcher() {
  // The flag selects the direction: false makes QovanLauncher the default, true in
  // _unset_launcher() restores the system's own.
  operate([&] { return device_operator->set_launcher(false); }, operation_texts::set_launcher);
}

void DeviceWindow::_unset_launcher() {
  operate([&] { return device_operator->set_launcher(true); }, operation_texts::unset_launcher);
}

void DeviceWindow::_clear_data() {
  operate([&] { return device_operator->clear_data(); }, operation_texts::clear_data);
}

void DeviceWindow::_device_reboot() {
  // Whether the window stays open afterwards is decided by operation_texts::reboot, through its
  // success_title in operate().
  operate([&] { return device_operator->reboot(); }, operation_texts::reboot);
}

void DeviceWindow::_health_check() {
  operate([&] { return device_operator->health_check(); }, operation_texts::health_check);
}

void DeviceWindow::_screenshot() {
  // decoded beside the transfer, off the interface thread
  operate(
      [&] {
        auto result = device_operator->screenshot();
        const auto screen = device_operator->screen();
        // Decoded only after a success. A failure stores nullopt, so the picture of an earlier
        // capture cannot be taken for this one.
        _decoded_screen = screen && (!result || result->empty())
                              ? std::optional(ScreenshotWindow::decode(screen->png))
                              : std::nullopt;
        return result;
      },
      operation_texts::screenshot);
}

void DeviceWindow::_show_journal() {
  // Created at the first press and reused afterwards; the terminal is selected anew each time. It
  // reads the journal rather than the terminal, so it does not go through operate().
  if (!_journal_window)
    _journal_window = std::make_unique<JournalWindow>(window, journal, journal_shared);
  _journal_window->show_terminal(service.uuid());
}

void DeviceWindow::_export_diagnostics() {
  // the log and the journal are read beside the terminal's part, off the interface thread
  operate(
      [&] {
        // Without a journal the context gets a null one, and the bundle is still made.
        const DiagnosticContext context =
            diagnostic_context(service.uuid(), service.cmdb_id(), service.ip(),
                               journal ? journal->journal() : nullptr);
        return device_operator->export_diagnostics(context);
      },
      operation_texts::export_diagnostics);
}

void DeviceWindow::_flash_screen() {
  operate([&] { return device_operator->flash_screen(); }, operation_texts::flash_screen);
}

// Shows a capture in the window's single screenshot window, made when needed. It is titled with
// the CMDB ID, or the IP when that is empty, and its capture button comes back through
// _screenshot(), so it too is ignored while another operation runs.
void DeviceWindow::show_screenshot(const Screenshot& shot, std::time_t when) {
  if (!_screenshot_window) {
    const std::string name = service.cmdb_id().empty() ? service.ip() : service.cmdb_id();
    _screenshot_window =
        new ScreenshotWindow(window, name, service.ip(), [this] { _screenshot(); });
  }
  // The decoded picture is handed over and the field emptied, so it is used for this capture
  // alone.
  _screenshot_window->show_screenshot(shot, when, std::nullopt, std::exchange(_decoded_screen, {}));
  _screenshot_window->show();
  _screenshot_window->raise();
  _screenshot_window->activateWindow();
}

void DeviceWindow::_system_setting() {
  operate([&] { return device_operator->setting(); }, operation_texts::setting);
}
