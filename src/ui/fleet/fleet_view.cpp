/*
 * Builds the overview window over the main window's model and keeps its layout in an ini file.
 * Count buttons and the text box both narrow one TerminalFilter, which feeds the table, and the
 * action buttons hand that table and filter to the callbacks they were given. Model changes start
 * a short timer that refreshes the counts. Geometry and column state are written when the window
 * closes, or on destruction if it is still open, and read back at the end of the constructor.
 */
#include "ui/fleet/fleet_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Prefix of the keys in the settings file, as in fleet_view/geometry.
constexpr const char* GROUP = "fleet_view";

// The counts' captions and what each filters to, in the order of the marks.
constexpr const char* COUNT_TEXTS[] = {"已发现", "名单中未发现", "不在名单", "需更新", "状态异常"};
// Indexed by mark like COUNT_TEXTS; the two arrays and TerminalTableModel::Mark must keep the same
// order and length.
constexpr const char* COUNT_TIPS[] = {
    "网络上发现的设备（组播或网段扫描）",
    "名单中有、但今天没有在网络上发现的设备",
    "网络上发现、但不在导入的名单中的设备",
    "校园APP版本低于安装包缓存中最新版本的设备（先做健康检查）",
    "状态查询返回失败或没有应答的设备（先刷新状态）",
};

// Each call opens its own QSettings on the relative file name. Values set on it are written out at
// the latest when the caller's object is destroyed.
QSettings settings() {
  return QSettings(QString::fromUtf8(FleetView::SETTINGS_FILE), QSettings::IniFormat);
}

// The window itself: its geometry is kept when the technician closes it.
class FleetWindow : public QWidget {
 public:
  FleetWindow(QWidget* owner, std::function<void()> on_close)
      : QWidget(owner, Qt::Window), _on_close(std::move(on_close)) {}

 protected:
  // Closing only hides the window, as it is not set to delete itself. The table, filter and
  // pressed count therefore survive until open() shows it again.
  void closeEvent(QCloseEvent* event) override {
    _on_close();
    event->accept();
  }

 private:
  std::function<void()> _on_close;
};

}  // namespace

FleetView::FleetView(QWidget* owner, TerminalTableModel* model, std::vector<FleetAction> actions,
                     std::function<void(const std::string& uuid)> open_terminal)
    : _model(model) {
  _window = new FleetWindow(owner, [this] { keep_geometry(); });
  _window->setWindowTitle(QStringLiteral("设备总览"));
  _window->setAccessibleName(QStringLiteral("设备总览"));
  _window->setMinimumSize(640, 400);
  auto* layout = new QVBoxLayout(_window);

  // the counts first, each a filter: pressed again, every row again
  auto* counts = new QHBoxLayout();
  for (std::size_t mark = 0; mark < _counts.size(); ++mark) {
    auto* button = new QPushButton(_window);
    button->setCheckable(true);
    button->setAccessibleName(QString::fromUtf8(COUNT_TEXTS[mark]));
    button->setToolTip(QString::fromUtf8(COUNT_TIPS[mark]));
    QObject::connect(button, &QPushButton::toggled, [this, mark](bool on) {
      // Pressing mark 3 while mark 0 is on unchecks button 0 first. Its own toggled(false) finds
      // the filter still at 0 and clears it, then control returns here and the filter is set to 3.
      // The test in the last branch keeps a button being released from clearing a filter that
      // belongs to another.
      for (std::size_t other = 0; other < _counts.size(); ++other) {
        if (other != mark && on)
          _counts[other]->setChecked(false);
      }
      if (on)
        _filter->set_mark(static_cast<TerminalTableModel::Mark>(mark));
      else if (_filter->mark() == static_cast<TerminalTableModel::Mark>(mark))
        _filter->set_mark(std::nullopt);
    });
    counts->addWidget(button);
    _counts[mark] = button;
  }
  counts->addStretch(1);
  layout->addLayout(counts);

  auto* tools = new QHBoxLayout();
  _filter_box = new QLineEdit(_window);
  _filter_box->setPlaceholderText(QStringLiteral("筛选：学校、CMDB ID、地址、标识…"));
  _filter_box->setAccessibleName(QStringLiteral("筛选"));
  _filter_box->setClearButtonEnabled(true);
  tools->addWidget(_filter_box, 1);
  layout->addLayout(tools);
  auto* action_row = new QHBoxLayout();
  for (auto& action : actions) {
    auto* button = new QPushButton(action.text, _window);
    if (!action.tip.isEmpty()) {
      button->setToolTip(action.tip);
      button->setAccessibleDescription(action.tip);
    }
    // The table and filter do not exist yet at this point. The handler captures this and reads
    // both members when pressed, by which time the constructor has set them.
    QObject::connect(button, &QPushButton::clicked,
                     [this, run = std::move(action.run)] { run(_table, _filter); });
    action_row->addWidget(button);
  }
  action_row->addStretch(1);
  layout->addLayout(action_row);

  _filter = new TerminalFilter(_window);
  _filter->setSourceModel(_model);
  // A row with an empty identifier has no terminal to open, so activating it does nothing.
  _table = new TerminalView(_window, [this, open_terminal](const QModelIndex& index) {
    const std::string uuid = index.data(TerminalTableModel::uuid_role).toString().toStdString();
    if (!uuid.empty())
      open_terminal(uuid);
  });
  _table->setAccessibleName(QStringLiteral("设备总览列表"));
  _table->setModel(_filter);
  _table->sortByColumn(TerminalTableModel::address, Qt::AscendingOrder);
  // Default widths in pixels, in column order. They add up to 1455, more than the first window
  // width of 1280; a kept header state replaces them below.
  const int widths[] = {90, 90, 100, 120, 170, 150, 135, 70, 70, 110, 80, 100, 80, 90};
  for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
    _table->setColumnWidth(column, widths[column]);
  QObject::connect(_filter_box, &QLineEdit::textChanged,
                   [this](const QString& text) { _filter->set_text(text); });
  layout->addWidget(_table, 1);

  auto* foot = new QHBoxLayout();
  _progress = new QLabel(_window);
  _progress->setAccessibleName(QStringLiteral("扫描进度"));
  foot->addWidget(_progress, 1);
  _at_start = new QCheckBox(QStringLiteral("启动时打开设备总览"), _window);
  _at_start->setAccessibleName(QStringLiteral("启动时打开设备总览"));
  // Set before the handler is connected, so showing the kept choice does not write it back.
  _at_start->setChecked(opens_at_start());
  QObject::connect(_at_start, &QCheckBox::toggled, [](bool on) {
    auto kept = settings();
    kept.setValue(QStringLiteral("%1/open_at_start").arg(GROUP), on);
  });
  foot->addWidget(_at_start);
  layout->addLayout(foot);

  // the counts follow the model's changes, a few times a second at most
  _recount = new QTimer(_window);
  _recount->setSingleShot(true);
  _recount->setInterval(200);
  QObject::connect(_recount, &QTimer::timeout, [this] { show_counts(); });
  const auto changed = [this] {
    // A running timer is left to finish rather than restarted. Changes at 0, 50 and 190 ms give
    // one recount at about 200 ms, whereas restarting would let a steady stream of changes
    // postpone the counts indefinitely.
    if (!_recount->isActive())
      _recount->start();
  };
  // The window is the context object of these connections, so they end with it even though the
  // model lives on.
  QObject::connect(_model, &QAbstractItemModel::dataChanged, _window, changed);
  QObject::connect(_model, &QAbstractItemModel::rowsInserted, _window, changed);
  QObject::connect(_model, &QAbstractItemModel::rowsRemoved, _window, changed);
  QObject::connect(_model, &QAbstractItemModel::modelReset, _window, changed);
  show_counts();

  auto kept = settings();
  // at first as large as the screen allows, up to 1280 × 720 (a laptop's is 1366 × 768)
  QSize first(1280, 720);
  // The margin is taken off the usable screen area. With 1366 × 728 usable, 1326 × 668 remains and
  // the window starts at 1280 × 668.
  if (const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen())
    first = first.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
  _window->resize(first);
  const QByteArray geometry = kept.value(QStringLiteral("%1/geometry").arg(GROUP)).toByteArray();
  // Comes after resize(), whose size only stands when nothing has been kept.
  if (!geometry.isEmpty())
    _window->restoreGeometry(geometry);
  const QByteArray header = kept.value(QStringLiteral("%1/header").arg(GROUP)).toByteArray();
  if (!header.isEmpty())
    _table->horizontalHeader()->restoreState(header);
}

// The pointer is null if the owner has already deleted its child window, and then nothing is left
// to save or delete. Deleting a widget sends no closeEvent, so a window still visible is saved
// here; a closed one was saved when it closed. The table, filter and timer go with the window.
FleetView::~FleetView() {
  if (_window) {
    if (_window->isVisible())
      keep_geometry();
    delete _window.data();
  }
}

void FleetView::open() {
  _window->show();
  _window->raise();
  _window->activateWindow();
}

// Static, so the choice can be read before a view exists; without a kept value the answer is no.
bool FleetView::opens_at_start() {
  return settings().value(QStringLiteral("%1/open_at_start").arg(GROUP), false).toBool();
}

// Reads the window and the table without a check, so both must still exist.
void FleetView::keep_geometry() const {
  auto kept = settings();
  kept.setValue(QStringLiteral("%1/geometry").arg(GROUP), _window->saveGeometry());
  kept.setValue(QStringLiteral("%1/header").arg(GROUP), _table->horizontalHeader()->saveState());
}

void FleetView::show_counts() {
  const auto counts = _model->mark_counts();
  for (std::size_t mark = 0; mark < counts.size(); ++mark) {
    const QString text =
        QStringLiteral("%1 %2").arg(QString::fromUtf8(COUNT_TEXTS[mark])).arg(counts[mark]);
    // With 12 terminals found the first button reads 已发现 12; a button whose text would stay the
    // same is not touched.
    if (_counts[mark]->text() != text) {
      _counts[mark]->setText(text);
      _counts[mark]->setAccessibleDescription(text);
    }
  }
}
