#pragma once

#include <string>

// What the technician reads about one operation on a terminal, wherever it is run from
// (the device window or a batch): the journal's name for it (the button's text), the
// progress dialog's text, the log lines ("{}" stands for the failure's message) and the
// boxes.
struct OperationTexts {
  const char* operation;
  const char* doing;
  const char* failure_log;
  const char* failure_title;
  const char* success_log;
  const char* success_title;  // none: the reboot, which closes the device window
  const char* success_text;
};

namespace operation_texts {

inline constexpr OperationTexts deploy{"部署",
                                       "正在部署软件…",
                                       "部署失败：[{}[",
                                       "部署失败",
                                       "部署成功",
                                       "部署成功",
                                       "已成功部署软件，请在设备上进一步查看"};
inline constexpr OperationTexts init{"初始化",
                                     "正在初始化软件…",
                                     "初始化APP失败：[{}]",
                                     "初始化失败",
                                     "初始化成功",
                                     "初始化成功",
                                     "已成功初始化软件，请在设备上进一步查看"};
inline constexpr OperationTexts set_launcher{
    "设置QovanLauncher",
    "正在设置QovanLauncher…",
    "设置QovanLauncher失败：[{}]",
    "设置QovanLauncher失败",
    "设置QovanLauncher成功",
    "设置QovanLauncher成功",
    "已成功将QovanLauncher设置为设备默认Launcher，请在设备上进一步查看"};
inline constexpr OperationTexts unset_launcher{
    "恢复系统Launcher",
    "正在恢复系统Launcher…",
    "恢复系统Launcher失败：[{}]",
    "恢复系统Launcher失败",
    "恢复系统Launcher成功",
    "恢复系统Launcher成功",
    "已成功将系统Launcher设置为设备默认Launcher，请在设备上进一步查看"};
inline constexpr OperationTexts clear_data{
    "清除APP数据",
    "正在清除APP数据…",
    "清空数据失败：[{}]",
    "清除数据失败",
    "清空数据成功",
    "清除数据成功",
    "已成功将软件数据清除，请在设备上进一步查看并重新进行初始化"};
inline constexpr OperationTexts reboot{"重启设备", "正在重启设备…", "重启设备失败：[{}]",
                                       "重启失败", "重启设备成功",  nullptr,
                                       nullptr};
inline constexpr OperationTexts setting{"进入系统设置",
                                        "正在打开系统设置页…",
                                        "启动系统设置页失败：[{}]",
                                        "启动设置页失败",
                                        "启动系统设置页成功",
                                        "启动设置页成功",
                                        "已成功进入系统设置页，请在设备上进一步查看"};

inline constexpr OperationTexts health_check{
    "健康检查",     "正在读取设备的状况…", "健康检查失败：[{}]", "健康检查失败",
    "健康检查完成", "健康检查完成",        "已读取设备的状况"};
inline constexpr OperationTexts reboot_verify{
    "重启并验证",     "正在重启设备并验证桌面…", "重启并验证失败：[{}]",  "重启并验证失败",
    "重启并验证完成", "重启并验证完成",          "设备已重启，桌面已验证"};

inline constexpr OperationTexts screenshot{"截屏",          "正在截取设备屏幕…", "截屏失败：[{}]",
                                           "截屏失败",      "截屏完成",          "截屏完成",
                                           "已截取设备屏幕"};

inline constexpr OperationTexts flash_screen{"闪烁屏幕",
                                             "正在闪烁设备屏幕（约10秒）…",
                                             "闪烁屏幕失败：[{}]",
                                             "闪烁屏幕失败",
                                             "闪烁屏幕完成",
                                             "闪烁屏幕完成",
                                             "设备屏幕已闪烁，屏幕亮度已恢复原样"};

inline constexpr OperationTexts export_diagnostics{
    "导出诊断包",     "正在收集设备的诊断信息…", "导出诊断包失败：[{}]", "导出诊断包失败",
    "导出诊断包完成", "导出诊断包完成",          "已导出诊断包"};

// the batch's name for the two in one: each terminal's steps are logged and journalled
// with the deploy's texts and then reboot and verify's
inline constexpr OperationTexts deploy_reboot_verify{"部署并重启验证",
                                                     "正在部署软件，之后重启设备并验证桌面…",
                                                     "部署并重启验证失败：[{}]",
                                                     "部署并重启验证失败",
                                                     "部署并重启验证完成",
                                                     "部署并重启验证完成",
                                                     "已部署软件，设备已重启，桌面已验证"};

}  // namespace operation_texts

// The failure's log line: the message in place of "{}".
inline std::string failure_log_line(const OperationTexts& texts, const std::string& message) {
  std::string line = texts.failure_log;
  const auto at = line.find("{}");
  return at == std::string::npos ? line : line.replace(at, 2, message);
}
