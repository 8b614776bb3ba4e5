#include "ui/batch_setup.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <iterator>
#include <utility>

#include "ui/device_window.h"

namespace {

const std::pair<const char*, BatchOperation> OPERATIONS[] = {
    {"部署", BatchOperation::deploy},
    {"设置QovanLauncher", BatchOperation::set_launcher},
    {"恢复系统Launcher", BatchOperation::unset_launcher},
    {"清除APP数据", BatchOperation::clear_data},
    {"重启设备", BatchOperation::reboot},
    {"进入系统设置", BatchOperation::setting},
    {"健康检查", BatchOperation::health_check},
    {"重启并验证", BatchOperation::reboot_verify},
    {"部署并重启验证", BatchOperation::deploy_reboot_verify},
    {"截屏", BatchOperation::screenshot},
    {"闪烁屏幕", BatchOperation::flash_screen},
    {"导出诊断包", BatchOperation::export_diagnostics},
};

QSpinBox* spin_box(QWidget* window, const char* name, int low, int high, int value) {
  auto* box = new QSpinBox(window);
  box->setAccessibleName(QString::fromUtf8(name));
  box->setRange(low, high);
  box->setValue(value);
  return box;
}

void explain(QWidget* box, const QString& text) {
  box->setToolTip(text);
  box->setAccessibleDescription(text);
}

}  // namespace

BatchSetup::BatchSetup(QWidget* window, QGridLayout* grid) {
  operation = new QComboBox(window);
  operation->setAccessibleName(QStringLiteral("操作"));
  for (const auto& [text, kind] : OPERATIONS)
    operation->addItem(QString::fromUtf8(text));
  // nothing chosen at first: "开始" is never one click from deploying to every row
  operation->setPlaceholderText(QStringLiteral("请选择操作"));
  operation->setCurrentIndex(-1);
  project = new QComboBox(window);
  project->setAccessibleName(QStringLiteral("项目"));
  for (const auto& [shown, id] : DeviceWindow::projects)
    project->addItem(QString::fromStdString(shown));
  channel = new QComboBox(window);
  channel->setAccessibleName(QStringLiteral("渠道"));
  for (const auto& [shown, id] : DeviceWindow::channels)
    channel->addItem(QString::fromStdString(shown));
  const int whole = static_cast<int>(BatchSettings{}.whole_bound);
  bound = spin_box(window, "同时操作设备数", 1, whole, 4);
  explain(bound, QStringLiteral("每个网段（地址前三段相同，如一间教室）同时操作的设备数；"
                                "各网段同时进行，合计最多%1台")
                     .arg(whole));
  // "重启并验证": how long a terminal may take to come back, how often HOME is set again,
  // how long another launcher may hold HOME after boot before the campus one takes it
  // back (kiosk launchers do, some seconds after the firmware's own)
  wait = spin_box(window, "重启后最长等待（秒）", 30, 900, 180);
  repairs = spin_box(window, "桌面被占用时重新设置次数", 0, 5, 1);
  settle = spin_box(window, "桌面接管最长等待（秒）", 0, 300, 30);
  explain(settle, QStringLiteral(
                      "重启后其他桌面（如厂家桌面）最多占用这么久，之后QovanLauncher须持续保持桌面"
                      "10秒才算保持；超时仍未接管时才重新设置"));
  // each caption names its control for a screen reader
  const auto place = [&](QWidget* box, int row, int column, int span) {
    auto* caption = new QLabel(box->accessibleName(), window);
    caption->setBuddy(box);
    grid->addWidget(caption, row, column, 1, span);
    grid->addWidget(box, row, column + span);
  };
  place(operation, 0, 0, 1);
  place(project, 0, 2, 1);
  place(channel, 0, 4, 1);
  place(bound, 0, 6, 1);
  place(wait, 1, 0, 2);
  place(repairs, 1, 3, 2);
  place(settle, 1, 6, 1);
  grid->setColumnStretch(8, 1);
}

std::optional<BatchOperation> BatchSetup::chosen() const {
  const int index = operation->currentIndex();
  if (index < 0 || index >= static_cast<int>(std::size(OPERATIONS)))
    return std::nullopt;
  return OPERATIONS[static_cast<std::size_t>(index)].second;
}

bool BatchSetup::status_chosen() const {
  return operation->currentIndex() >= static_cast<int>(std::size(OPERATIONS));
}

bool BatchSetup::select(BatchOperation wanted) {
  for (std::size_t i = 0; i < std::size(OPERATIONS); ++i) {
    if (OPERATIONS[i].second == wanted) {
      operation->setCurrentIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void BatchSetup::follow(bool started) {
  const auto chosen_now = chosen();
  const bool deploy = !started && chosen_now && deploys(*chosen_now);
  project->setEnabled(deploy);
  channel->setEnabled(deploy);
  const bool verify = !started && chosen_now && reboots(*chosen_now);
  for (QWidget* box :
       {static_cast<QWidget*>(wait), static_cast<QWidget*>(repairs), static_cast<QWidget*>(settle)})
    box->setEnabled(verify);
  // what suits the operation: transfers share each classroom's link, the others send a
  // few hundred bytes and mostly wait
  if (chosen_now && !started)
    bound->setValue(static_cast<int>(default_bound(*chosen_now)));
}

BatchSettings BatchSetup::settings() const {
  BatchSettings settings;
  settings.operation = chosen().value_or(BatchOperation::deploy);
  settings.project =
      DeviceWindow::projects[static_cast<std::size_t>(project->currentIndex())].second;
  settings.channel =
      DeviceWindow::channels[static_cast<std::size_t>(channel->currentIndex())].second;
  settings.bound = static_cast<std::size_t>(bound->value());
  settings.reboot_check.wait = std::chrono::seconds(wait->value());
  settings.reboot_check.repairs = repairs->value();
  settings.reboot_check.settle = std::chrono::seconds(settle->value());
  return settings;
}

std::vector<QWidget*> BatchSetup::boxes() const {
  return {operation, project, channel, bound, wait, repairs, settle};
}
