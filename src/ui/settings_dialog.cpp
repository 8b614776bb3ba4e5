/*
 * Edits two settings files, one for the release server and one for the shared records, in a single
 * form. open() reads both files anew each time, so edits dropped by a cancel are gone at the next
 * opening. save() gathers the problems of the fields into one box and writes nothing until there
 * are none. load() also keeps the shared values joined as one string, which save() compares with
 * the new ones to say whether a restart is needed. Environment variables that take precedence are
 * only named, not read into the fields.
 */
#include "ui/settings_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "lib/ascii_text.h"
#include "lib/logger.h"
#include "lib/network_utils.h"
#include "lib/settings_file.h"
#include "lib/shared/shared_settings.h"
#include "ui/message_box.h"
#include "ui/save_buttons.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* edit) {
  return trimmed(edit->text().toStdString());
}

QLineEdit* field(const QString& name, const QString& hint, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setAccessibleName(name);
  edit->setPlaceholderText(hint);
  edit->setMinimumWidth(420);
  return edit;
}

// A file field with "浏览…" beside it.
QWidget* with_browse(QLineEdit* edit, const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout moves the field under `row`, so the row, the field and the button are destroyed
  // together and the click handler outlives none of them.
  layout->addWidget(edit, 1);
  auto* browse = new QPushButton(QStringLiteral("浏览…"), row);
  browse->setAccessibleName(title + QStringLiteral("：浏览"));
  QObject::connect(browse, &QPushButton::clicked, [edit, title, row] {
    const QString path = QFileDialog::getOpenFileName(
        row, title, edit->text(), QStringLiteral("证书 (*.crt *.pem);;所有文件 (*)"));
    if (!path.isEmpty())
      edit->setText(path);
  });
  layout->addWidget(browse);
  return row;
}

std::map<std::string, std::string> read_or_empty(const char* file, std::string& problem) {
  try {
    return read_settings_file(file);
  } catch (const SettingsFileError& e) {
    // Appended, so that load() can report both files in one box; other exceptions pass through.
    problem += std::string(e.what()) + "\n";
    return {};
  }
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) {
  _dialog = new QDialog(parent);
  _dialog->setWindowTitle(QStringLiteral("设置"));
  _dialog->setAccessibleName(QStringLiteral("设置"));
  auto* layout = new QVBoxLayout(_dialog);
  auto* form = new QFormLayout();
  // each caption names its field for a screen reader
  const auto row = [&](const QString& caption, QWidget* widget, QLineEdit* edit) {
    auto* label = new QLabel(caption, _dialog);
    // The buddy is the field itself: for the rows with a browse button `widget` is only the
    // container around it.
    label->setBuddy(edit);
    form->addRow(label, widget);
  };
  form->addRow(new QLabel(QStringLiteral("<b>发布服务器</b>"), _dialog));
  _catalogue =
      field(QStringLiteral("发布目录地址"),
            QStringLiteral("https://发布服务器/archive/assets.txt（空：程序内置的地址）"), _dialog);
  row(QStringLiteral("发布目录地址"), _catalogue, _catalogue);
  _catalogue_ca = field(QStringLiteral("发布服务器的CA证书文件"),
                        QStringLiteral("学校自建服务器的CA证书（空：只用系统的证书）"), _dialog);
  row(QStringLiteral("CA证书文件"),
      with_browse(_catalogue_ca, QStringLiteral("发布服务器的CA证书文件"), _dialog), _catalogue_ca);
  form->addRow(new QLabel(QStringLiteral("<b>区里的共享记录（可选）</b>"), _dialog));
  _technician = field(QStringLiteral("技术员姓名"),
                      QStringLiteral("记录在服务记录中的姓名（空：登录名）"), _dialog);
  row(QStringLiteral("技术员姓名"), _technician, _technician);
  _store = field(QStringLiteral("共享记录的连接"),
                 QStringLiteral("host=服务器 dbname=campus user=登录名（密码请写在~/.pgpass中）"),
                 _dialog);
  row(QStringLiteral("连接设置"), _store, _store);
  _store_ca = field(QStringLiteral("共享记录服务器的CA证书文件"),
                    QStringLiteral("区里数据库服务器的CA证书"), _dialog);
  row(QStringLiteral("CA证书文件"),
      with_browse(_store_ca, QStringLiteral("共享记录服务器的CA证书文件"), _dialog), _store_ca);
  layout->addLayout(form);
  _environment = new QLabel(_dialog);
  _environment->setWordWrap(true);
  _environment->setAccessibleName(QStringLiteral("环境变量说明"));
  layout->addWidget(_environment);
  auto* buttons = save_and_cancel(_dialog, [this] { return save(); });
  layout->addWidget(buttons);
}

SettingsDialog::~SettingsDialog() {
  // When the parent window has already deleted the dialog, the guarded pointer gives null and the
  // delete does nothing.
  delete _dialog.data();
}

void SettingsDialog::load() {
  std::string problem;
  auto release = read_or_empty(RELEASE_SETTINGS, problem);
  auto shared = read_or_empty(SharedSettings::FILE_NAME, problem);
  // Indexing the maps adds an empty value for a missing key, so a setting not in the file shows as
  // an empty field.
  _catalogue->setText(q(release["catalogue"]));
  _catalogue_ca->setText(q(release["ca"]));
  _technician->setText(q(shared["technician"]));
  _store->setText(q(shared["store"]));
  _store_ca->setText(q(shared["ca"]));
  // The line breaks keep the fields apart: a technician "ab" with no store differs from "a" with
  // store "b". save() must join in the same order.
  _shared_before = shared["technician"] + "\n" + shared["store"] + "\n" + shared["ca"];
  std::string overridden;
  for (const char* variable : {"CAMPUS_CATALOGUE_URL", "CAMPUS_CA_BUNDLE", "CAMPUS_SHARED_STORE",
                               "CAMPUS_SHARED_CA", "CAMPUS_TECHNICIAN"}) {
    // A variable set to an empty string counts as not set.
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
      overridden += (overridden.empty() ? "" : "、") + std::string(variable);
  }
  _environment->setText(overridden.empty()
                            ? QString()
                            : q("注意：环境变量" + overridden + "已设置，其值优先于这里的设置。"));
  if (!problem.empty())
    show_warning(_dialog, "设置", "以下设置文件无法读取，将以空值显示：\n" + problem);
}

void SettingsDialog::open() {
  load();
  _dialog->open();
}

bool SettingsDialog::save() {
  const std::string catalogue = text_of(_catalogue);
  const std::string catalogue_ca = text_of(_catalogue_ca);
  const std::string technician = text_of(_technician);
  const std::string store = text_of(_store);
  const std::string store_ca = text_of(_store_ca);
  std::string problems;
  if (!catalogue.empty() && ascii_lower(catalogue).rfind("https://", 0) != 0)
    problems += "发布目录地址必须以https://开头：" + catalogue + "\n";
  for (const auto& [what, file] : {std::pair{"发布服务器的CA证书文件", catalogue_ca},
                                   std::pair{"共享记录服务器的CA证书文件", store_ca}}) {
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    std::error_code unknown;
    if (!file.empty() && !std::filesystem::is_regular_file(file, unknown))
      problems += std::string(what) + "不存在：" + file + "\n";
  }
  for (const auto& [what, value] :
       {std::pair{"发布目录地址", catalogue}, std::pair{"技术员姓名", technician},
        std::pair{"连接设置", store}}) {
    if (value.find_first_of("\r\n") != std::string::npos)
      problems += std::string(what) + "不能有换行\n";
  }
  if (!store.empty()) {
    try {
      // Built only for the checks it throws on; the result is dropped. With no store there are no
      // shared records, and the other two fields are not put through these checks.
      SharedSettings::from_values({{"store", store}, {"ca", store_ca}, {"technician", technician}});
    } catch (const SharedSettingsError& e) {
      problems += std::string(e.what()) + "\n";
    }
  }
  if (!problems.empty()) {
    show_error(_dialog, "设置有误", trimmed(problems));
    return false;
  }
  std::string failure;
  if (!update_settings_file(RELEASE_SETTINGS, {{"catalogue", catalogue}, {"ca", catalogue_ca}},
                            failure) ||
      !update_settings_file(SharedSettings::FILE_NAME,
                            {{"technician", technician}, {"store", store}, {"ca", store_ca}},
                            failure)) {
    logger.error("无法保存设置：" + failure);
    show_error(_dialog, "设置", "无法保存设置到工作目录：" + failure);
    return false;
  }
  // Of the shared records only their presence is logged, not the connection string, which can hold
  // a login name.
  logger.info("设置已保存：发布目录" +
              (catalogue.empty() ? std::string("（内置地址）") : catalogue) +
              (store.empty() ? "，无共享记录" : "，共享记录已设置"));
  // A change to the release fields alone leaves the two strings equal, and the message then asks
  // for no restart.
  const bool shared_changed = technician + "\n" + store + "\n" + store_ca != _shared_before;
  show_info(_dialog, "设置",
            std::string("设置已保存。发布服务器的设置从下一次下载起生效") +
                (shared_changed ? "；共享记录的设置在下次启动本工具时生效。" : "。"));
  return true;
}
