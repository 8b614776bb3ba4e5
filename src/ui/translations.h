#pragma once

// Qt's own texts in Chinese (Debian's qt6-translations-l10n): the standard dialogs (a file
// chooser's "查找范围", "文件名", buttons "打开", "取消", "确定") speak the tool's language.
// False when the translations are not installed (the texts stay English). Once, before
// the first window.
bool install_qt_translations();
