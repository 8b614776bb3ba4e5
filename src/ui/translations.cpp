#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "lib/logger.h"

bool install_qt_translations() {
  // kept for the application's life: Qt reads it whenever it draws a text
  static QTranslator qtbase;
  const QString where = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // beside the program too, where a package keeps what it ships
  if (!qtbase.load(QStringLiteral("qtbase_zh_CN"), where) &&
      !qtbase.load(QStringLiteral("qtbase_zh_CN"),
                   QCoreApplication::applicationDirPath() + QStringLiteral("/translations"))) {
    logger.warning("找不到Qt的中文翻译（qtbase_zh_CN.qm），标准对话框将显示英文");
    return false;
  }
  QCoreApplication::installTranslator(&qtbase);
  return true;
}
